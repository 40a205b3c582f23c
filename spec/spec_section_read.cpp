/*
 * Settles which package a section line means: a failed option parse is reported first, then at
 * most one name is accepted, and zolSpecLookupPackage turns it into a package.
 */
#include "spec/spec_section_read.h"

#include "core/zollog.h"

int sectionNamedPackage(zolSpec spec, const zolSpecOptionResult &opts, std::string name,
                        bool haveName, int flag, Package *pkg) {
    if (opts.rc) {
        zolLog(ZOLLOG_ERR, "line %d: Bad option %s: %s\n", spec->lineNum,
               opts.failedWord.c_str(), spec->line);
        return -1;
    }
    for (const std::string &op : opts.operands) {
        if (!haveName) {
            name = op;
            haveName = true;
            continue;
        }
        zolLog(ZOLLOG_ERR, "line %d: Too many names: %s\n", spec->lineNum, spec->line);
        return -1;
    }
    // The main package is asked for with a null name; an empty string would be looked up as a
    // name.
    if (zolSpecLookupPackage(spec, haveName ? name.c_str() : nullptr, flag, pkg)) {
        zolLog(ZOLLOG_ERR, "line %d: Package does not exist: %s\n", spec->lineNum, spec->line);
        return -1;
    }
    return 0;
}
