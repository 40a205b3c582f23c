/*
 * Keeps lists of strings as NULL-terminated arrays whose slots own heap copies, and lists of
 * 32-bit integers as a counted block. Functions that add entries take the address of the caller's
 * pointer, because growth may move the block; a pointer that is still null counts as an empty
 * list. argvSearch does a binary search, so the array must already be in order under the same
 * comparison, for example from argvSort.
 */
#include "core/argv.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/zolmem.h"
#include "platform/zolsys.h"

// Arrays grow geometrically so that appending one string at a time stays
// linear. The current capacity is asked of the allocator, so an array made
// or resized anywhere else is still grown correctly.
namespace {

ARGV_t growArgv(ARGV_t argv, size_t needed) {
    size_t cap = argv ? zolsysUsableSize(argv) / sizeof(char *) : 0;
    if (argv && needed <= cap)
        return argv;
    // Doubling starts at the current capacity, with 4 as the floor: room for 5 pointers and a need
    // of 12 gives 5, 10, 20.
    size_t newCap = cap < 4 ? 4 : cap;
    while (newCap < needed)
        newCap *= 2;
    return static_cast<ARGV_t>(zolRealloc(argv, newCap * sizeof(char *)));
}

} // namespace

ARGV_t argvNew() {
    ARGV_t argv = growArgv(nullptr, 1);
    argv[0] = nullptr;
    return argv;
}

ARGV_t argvFree(ARGV_t argv) {
    if (!argv)
        return nullptr;
    for (ARGV_t av = argv; *av; av++)
        zolFree(*av);
    zolFree(argv);
    return nullptr;
}

int argvCount(ARGV_const_t argv) {
    int n = 0;
    if (argv)
        while (argv[n])
            n++;
    return n;
}

ARGV_t argvData(ARGV_t argv) { return argv; }

// qsort and bsearch pass the addresses of slots, not the strings, hence the extra level of
// indirection.
int argvCmp(const void *a, const void *b) {
    return strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

int argvSort(ARGV_t argv, argvCmpFn compar) {
    if (!argv)
        return 0; // the empty array: nothing to sort
    if (!compar)
        compar = argvCmp;
    qsort(argv, argvCount(argv), sizeof(*argv), compar);
    return 0;
}

ARGV_t argvSearch(ARGV_const_t argv, const char *val, argvCmpFn compar) {
    if (!argv)
        return nullptr;
    if (!compar)
        compar = argvCmp;
    // The key goes in as &val to have the same shape as a slot. The result points into argv
    // itself, so it must not be freed.
    return static_cast<ARGV_t>(bsearch(&val, argv, argvCount(argv), sizeof(*argv), compar));
}

int argvAdd(ARGV_t *argvp, const char *val) {
    if (!argvp)
        return -1;
    // Two slots are needed beyond the count: the new string and the terminator.
    size_t argc = static_cast<size_t>(argvCount(*argvp));
    *argvp = growArgv(*argvp, argc + 2);
    (*argvp)[argc] = zolStrdup(val);
    (*argvp)[argc + 1] = nullptr;
    return 0;
}

int argvAddNum(ARGV_t *argvp, int val) {
    std::string s = std::to_string(val);
    return argvAdd(argvp, s.c_str());
}

int argvAppend(ARGV_t *argvp, ARGV_const_t av) {
    if (!argvp)
        return -1;
    size_t argc = static_cast<size_t>(argvCount(*argvp));
    size_t ac = static_cast<size_t>(argvCount(av));
    *argvp = growArgv(*argvp, argc + ac + 1);
    for (size_t i = 0; i < ac; i++)
        (*argvp)[argc + i] = zolStrdup(av[i]);
    (*argvp)[argc + ac] = nullptr;
    return 0;
}

ARGV_t argvSplitString(const char *str, const char *seps, int flags) {
    ARGV_t argv = argvNew();
    if (!str)
        return argv;
    std::string work(str);
    // Separators in the copy become NULs, so the fields are C strings in place: "a,,b" split at
    // "," gives "a", "" and "b", or just "a" and "b" with ARGV_SKIPEMPTY.
    for (char &c : work)
        if (c != '\0' && seps && strchr(seps, c))
            c = '\0';
    // Walk the pieces up to the end of the copied text: a trailing empty
    // field is never produced.
    size_t len = work.size();
    size_t pos = 0;
    while (pos < len) {
        const char *piece = work.c_str() + pos;
        size_t plen = strlen(piece);
        if (plen > 0 || !(flags & ARGV_SKIPEMPTY))
            argvAdd(&argv, piece);
        pos += plen + 1;
    }
    return argv;
}

int argvSplit(ARGV_t *argvp, const char *str, const char *seps) {
    ARGV_t argv = argvSplitString(str, seps, ARGV_SKIPEMPTY);
    if (argvp)
        *argvp = argv;
    else
        argvFree(argv);
    return 0;
}

char *argvJoin(ARGV_const_t argv, const char *sep) {
    int argc = argvCount(argv);
    // An empty list gives NULL, while a list holding one empty string gives an allocated "".
    if (argc == 0)
        return nullptr;
    std::string out;
    for (int i = 0; i < argc; i++) {
        if (i > 0 && sep)
            out += sep;
        out += argv[i];
    }
    return zolStrdup(out.c_str());
}

int argiAdd(ARGI_t *argip, int ix, int32_t val) {
    if (!argip)
        return -1;
    if (!*argip)
        *argip = static_cast<ARGI_t>(zolCalloc(1, sizeof(ARGI_s)));
    ARGI_t argi = *argip;
    // A negative index means append.
    if (ix < 0)
        ix = argi->nvals;
    if (ix >= argi->nvals) {
        int64_t newCount = static_cast<int64_t>(ix) + 1;
        argi->vals = static_cast<int32_t *>(
            zolRealloc(argi->vals, static_cast<size_t>(newCount) * sizeof(int32_t)));
        // An index past the end leaves a gap that must read as 0: with 2 values and ix 5, the
        // count becomes 6 and entries 2 to 5 are cleared before entry 5 is set.
        memset(argi->vals + argi->nvals, 0,
               static_cast<size_t>(newCount - argi->nvals) * sizeof(int32_t));
        argi->nvals = static_cast<int32_t>(newCount);
    }
    argi->vals[ix] = val;
    return 0;
}

int argiCount(const ARGI_s *argi) { return argi ? argi->nvals : 0; }

int32_t *argiData(const ARGI_s *argi) {
    return (argi && argi->nvals > 0) ? argi->vals : nullptr;
}

ARGI_t argiFree(ARGI_t argi) {
    if (argi) {
        zolFree(argi->vals);
        zolFree(argi);
    }
    return nullptr;
}
