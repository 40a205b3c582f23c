// Option parsing of section lines (%setup, %patch, %description, %files,
// scriptlets) through the option parser, and word splitting.
#include "core/nurk/nurk.h"
#include "core/zolmem.h"
#include "spec/spec_internal.h"

// Turns the words of a section line into option hits and operands by running them through the nurk
// option parser. A caller splits text with zolSpecSplit, describes the accepted options as rows,
// and hands both to zolSpecParseOptions, which copies what it needs into the result before the
// parser context is freed. A failed parse is recorded in rc and failedWord, and errorText turns
// that rc into a message.
const char *zolSpecOptionResult::errorText() const { return nurkErrorText(rc); }

// Null text is split as an empty string. The list is cleared before the split, so a failed split
// leaves it empty.
int zolSpecSplit(const char *text, std::vector<std::string> *words) {
    int argc = 0;
    const char **argv = nullptr;
    words->clear();
    int rc = nurkSplitArgString(text ? text : "", &argc, &argv);
    if (rc)
        return rc;
    for (int i = 0; i < argc; i++)
        words->emplace_back(argv[i]);
    zolFree(argv);
    return 0;
}

zolSpecOptionResult zolSpecParseOptions(const std::vector<std::string> &words,
                                        const std::vector<zolSpecOptionRow> &rows) {
    zolSpecOptionResult res;
    // One int serves each Int row, so its value must be copied into the hit before the next
    // nurkNextOption call can overwrite it.
    int scratch = 0;
    std::vector<nurkOptionEntry> table;
    for (const zolSpecOptionRow &r : rows) {
        unsigned int kind = r.kind == zolSpecOptionKind::Flag     ? NURK_ARG_NONE
                            : r.kind == zolSpecOptionKind::String ? NURK_ARG_STRING
                                                                  : NURK_ARG_INT;
        void *target = r.kind == zolSpecOptionKind::Int ? &scratch : nullptr;
        // The option letter is also the value nurkNextOption returns, which is how the loop below
        // gets hit.name back from rc.
        table.push_back({nullptr, r.name, kind, target, r.name, nullptr, nullptr});
    }
    table.push_back(NURK_TABLEEND);

    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    if (argv.empty())
        argv.push_back("");
    // The closing null is not counted: two words give three pointers and a count of 2.
    argv.push_back(nullptr);
    nurkContext con = nurkContextNew(argv[0], static_cast<int>(argv.size()) - 1, argv.data(),
                                     table.data(), 0);
    int rc;
    while ((rc = nurkNextOption(con)) > 0) {
        zolSpecOptionHit hit;
        hit.name = static_cast<char>(rc);
        char *arg = nurkTakeOptionArg(con);
        if (arg) {
            hit.arg = arg;
            zolFree(arg);
        }
        for (const zolSpecOptionRow &r : rows)
            if (r.name == hit.name && r.kind == zolSpecOptionKind::Int)
                hit.number = scratch;
        res.hits.push_back(std::move(hit));
    }
    // Below -1 is an error. Hits gathered so far stay in the result, but operands are left empty.
    if (rc < -1) {
        res.rc = rc;
        const char *w = nurkFailedOptionText(con, NURK_FAILED_TOPLEVEL);
        res.failedWord = w ? w : "";
    } else {
        while (const char *op = nurkTakeOperand(con))
            res.operands.emplace_back(op);
    }
    nurkContextFree(con);
    return res;
}
