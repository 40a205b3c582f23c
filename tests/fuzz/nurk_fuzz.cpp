// Option parsing over hostile input. The first byte picks the target:
//   0: argument-string splitting;
//   1: an alias/exec definition file, then a fixed command line over it;
//   otherwise: the rest is a command line (words separated by NUL bytes)
//   parsed over a small table with a few aliases.
// Exec definitions are never run (the contexts consume them).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/nurk/nurk.h"
#include "core/nurk/nurk_internal.h"
#include "core/zolmem.h"

namespace {

// The option table stores the addresses of these variables, so they must outlive every context.
// clearTargets resets gList, gStr and gCallbacks; the numbers keep their last value, even into the
// next input.
int gFlag, gNum;
int32_t gLong;
int64_t gLongLong;
double gDouble;
float gFloat;
char **gList;
char *gStr;
int gCallbacks;

// For --push it feeds three more words to the context that is being parsed. The count goes up
// before the test, so calls 1 to 49 since the last clearTargets may push and the 50th may not,
// which bounds the growth.
void countCallback(nurkContext con, nurkCallbackReason, const nurkOptionEntry *opt, const char *,
                   const void *) {
    gCallbacks++;
    if (opt && opt->val == 'p' && gCallbacks < 50) {
        const char *words[] = {"--flag", "-n", "3", nullptr};
        nurkPushArgs(con, words);
    }
}

// The long name "flag" is in the main table as well, but here it has no letter and no target, so
// the two tables overlap on that name.
nurkOptionEntry subTable[] = {
    {nullptr, 0, NURK_ARG_CALLBACK | NURK_CBFLAG_CONTINUE, reinterpret_cast<void *>(countCallback),
     0, nullptr, nullptr},
    {"push", 'p', NURK_ARG_NONE, nullptr, 'p', nullptr, nullptr},
    {"flag", 0, NURK_ARG_NONE, nullptr, 0, nullptr, nullptr},
    NURK_TABLEEND,
};

// The type of each target must fit the argument kind of its row, as the parser sees only an
// untyped pointer: changing one means changing the other. --flag and --val both work on gFlag.
nurkOptionEntry table[] = {
    {"flag", 'f', NURK_ARG_NONE | NURK_ARGFLAG_TOGGLE | NURK_ARGFLAG_OR, &gFlag, 0, nullptr,
     nullptr},
    {"num", 'n', NURK_ARG_INT | NURK_ARGFLAG_OPTIONAL, &gNum, 0, nullptr, nullptr},
    {"long", 'l', NURK_ARG_LONG | NURK_ARGFLAG_XOR, &gLong, 0, nullptr, nullptr},
    {"ll", 0, NURK_ARG_LONGLONG | NURK_ARGFLAG_STRIP, &gLongLong, 0, nullptr, nullptr},
    {"dbl", 'd', NURK_ARG_DOUBLE, &gDouble, 0, nullptr, nullptr},
    {"flt", 0, NURK_ARG_FLOAT | NURK_ARGFLAG_ONEDASH, &gFloat, 0, nullptr, nullptr},
    // Repeated string options replace the parser's earlier copy.
    {"str", 's', NURK_ARG_STRING | NURK_ARGFLAG_STRIP, &gStr, 0, nullptr, nullptr},
    {"list", 0, NURK_ARG_ARGV, &gList, 0, nullptr, nullptr},
    {"val", 'v', NURK_ARG_VAL | NURK_BIT_CLR, &gFlag, 6, nullptr, nullptr},
    {"ret", 'r', NURK_ARG_NONE, nullptr, 'r', nullptr, nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, subTable, 0, nullptr, nullptr},
    NURK_TABLEEND,
};

// The aliases build on each other: -x leads to --a1, which leads to --flag -n 7. --loop and
// --loop2 name each other, so expanding them has no natural end.
const char kAliases[] = "fuzz alias --a1 --flag -n 7 --NURKdesc=$\"first\"\n"
                        "fuzz alias -x --str !#:+ --a1\n"
                        "f* alias --loop --loop2\n"
                        "fuzz alias --loop2 --loop\n"
                        "fuzz exec --run prog --NURKargs=ARG\n";

// The list is freed string by string up to its null entry, then as an array. Repeated calls rely
// on zolFree returning null for the stored pointers.
void clearTargets() {
    if (gList)
        for (char **p = gList; *p; p++)
            zolFree(*p);
    gList = static_cast<char **>(zolFree(gList));
    gStr = static_cast<char *>(zolFree(gStr));
    gCallbacks = 0;
}

void parseAll(nurkContext con) {
    int rc;
    int guard = 0;
    // A positive result is an option and keeps the loop going. The guard allows at most 9999
    // passes, since aliases and pushed words can keep supplying options.
    while ((rc = nurkNextOption(con)) > 0 && ++guard < 10000) {
        char *arg = nurkTakeOptionArg(con);
        zolFree(arg);
        clearTargets();
    }
    if (rc < -1) {
        (void)nurkFailedOptionText(con, 0);
        (void)nurkFailedOptionText(con, NURK_FAILED_TOPLEVEL);
        (void)nurkErrorText(rc);
    }
    (void)nurkRemainingOperands(con);
    while (nurkTakeOperand(con)) {
    }
    // The call that ended the loop may still have stored a value, which the clearing inside the
    // loop did not reach.
    clearTargets();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0]) {
    case 0: {
        int argc = 0;
        const char **argv = nullptr;
        // One free releases the whole result; the words are not freed separately.
        if (nurkSplitArgString(rest.c_str(), &argc, &argv) == 0)
            zolFree(argv);
        break;
    }
    case 1: {
        // The count of 8 leaves out the closing null. None of these options is in the table, so
        // their meaning has to come from the loaded text.
        const char *argv[] = {"fuzz", "--a1", "-x", "op", "--loop", "-ab", "--run", "z", nullptr};
        nurkContext con = nurkContextNew("fuzz", 8, argv, table, NURK_CONTEXT_NO_EXEC);
        nurkLoadConfigText(con, rest.c_str());
        parseAll(con);
        nurkContextFree(con);
        break;
    }
    default: {
        std::vector<std::string> words;
        size_t start = 0;
        // Empty words are kept: "a", NUL, NUL, "b" gives "a", "" and "b", and an empty rest gives
        // one empty word. The limit of 200 bounds the command line.
        while (start <= rest.size() && words.size() < 200) {
            size_t nul = rest.find('\0', start);
            if (nul == std::string::npos)
                nul = rest.size();
            words.push_back(rest.substr(start, nul - start));
            start = nul + 1;
        }
        // These pointers refer to the strings in words, which must stay unchanged until the
        // context is freed.
        std::vector<const char *> argv{"fuzz"};
        for (const std::string &w : words)
            argv.push_back(w.c_str());
        argv.push_back(nullptr);
        // The first byte also chooses two context flag bits: 0x16 adds 0x14, while 2 adds nothing.
        nurkContext con = nurkContextNew("fuzz", static_cast<int>(argv.size()) - 1, argv.data(),
                                         table, NURK_CONTEXT_NO_EXEC | (data[0] & 0x14));
        nurkLoadConfigText(con, kAliases);
        parseAll(con);
        nurkContextFree(con);
        break;
    }
    }
    return 0;
}
