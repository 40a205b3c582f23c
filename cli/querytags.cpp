/*
 * Prints the tag table's names in a bare or a detailed form, chosen by the current log mask. The
 * fetched names and the rows of the by-name index are walked in step, and the name container is
 * freed at the end.
 */
#include "cli/querytags.h"

#include "core/zollog.h"
#include "lib/zoltag.h"
#include "lib/zoltd.h"

void zolPrintQueryTags(FILE *fp) {
    static const char *const typeNames[] = {nullptr, "char",  "int8", "int16",  "int32",
                                            "int64", "string", "blob", "argv", "i18nstring"};
    zoltd_s names;
    zoltdReset(&names);
    int n = zolTagGetNames(&names, 1);
    bool verbose = zollogSetMask(0) > ZOLLOG_UPTO(ZOLLOG_NOTICE);
    auto **full = static_cast<const char **>(names.data);
    for (int i = 0; i < n; i++) {
        // The names come in the by-name index's order; its rows give the
        // short name, number and type of each.
        headerTagTableEntry row = zolTags->byName[i];
        if (!verbose) {
            // Seven is the length of "ZOLTAG_", so "ZOLTAG_NAME" prints as "NAME".
            fprintf(fp, "%s\n", full[i] + 7);
            continue;
        }
        fprintf(fp, "%-20s %6d", row->shortname, row->val);
        uint32_t type = row->type & ZOLTAG_TYPE_MASK;
        if (type >= 1 && type <= 9)
            fprintf(fp, " %s", typeNames[type]);
        fputc('\n', fp);
    }
    zoltdFreeData(&names);
}
