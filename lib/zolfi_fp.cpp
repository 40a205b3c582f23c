// The fingerprints of a file-info set's files.
#include <vector>

#include "lib/fprint.h"
#include "lib/zolfi_internal.h"

int zolfiFpLookup(zolfi fi, fingerPrintCache fpc) {
    if (!fi || !fpc)
        return -1;
    // An empty set succeeds without a look-up, and zolfiFingerprint still returns NULL for it.
    if (fi->fc == 0)
        return 0;
    // The fingerprints point into the set's own directory names.
    std::vector<const char *> dirs, bases;
    dirs.reserve(fi->dnl.size());
    for (const std::string &d : fi->dnl)
        dirs.push_back(d.c_str());
    bases.reserve(fi->bnl.size());
    for (const std::string &b : fi->bnl)
        bases.push_back(b.c_str());
    // Every call resets all entries first, so results changed through zolfiFingerprint are lost on
    // a repeat.
    fi->fps.assign((size_t)fi->fc, fingerPrint{nullptr, nullptr, nullptr});
    fpLookupList(fpc, dirs.data(), bases.data(), fi->dil.data(), fi->fc, fi->fps.data());
    return 0;
}

fingerPrint *zolfiFingerprint(zolfi fi, int n) {
    // An empty fps means no look-up has filled it yet.
    if (!fi || n < 0 || n >= fi->fc || fi->fps.empty())
        return nullptr;
    return &fi->fps[(size_t)n];
}
