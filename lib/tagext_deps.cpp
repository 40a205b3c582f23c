// The per-file dependency tags: for each file, the provides or
// requirements of the package that the file's entries in the dependency
// dictionary name. Everything is taken from the header, which comes from
// outside: per-file arrays must number one per file, a file's run of
// entries must lie inside the dictionary, and an entry's position must lie
// inside the dependency set, or the entry (or the whole value) is dropped.
#include <cstring>
#include <string>
#include <vector>

#include "core/zolmem.h"
#include "lib/tagext_internal.h"
#include "lib/zolds.h"
#include "lib/zoltag.h"
#include "lib/zoltd_owned.h"

namespace {

// A crafted header could have a million files each claim the whole
// dictionary; the work and the text are bounded instead of growing with
// their product. No real package comes near either bound.
constexpr uint64_t kMaxEntriesVisited = 1u << 26;
constexpr uint64_t kMaxTextBytes = 256u << 20;

// A dictionary entry: the kind letter in the top byte, the position in the
// provides or requires in the low 24 bits.
constexpr unsigned kLetterShift = 24;
constexpr uint32_t kPositionMask = 0xffffff;

constexpr size_t kKindPrefix = 2; // the kind letter and its blank

bool int32Array(const TdPtr &td, uint32_t count) {
    return td && zoltdType(td.get()) == ZOLTYPE_INT32 && zoltdCount(td.get()) == count;
}

int fileDepsTag(Header h, zoltd td, zolTagVal tagN, char letter) {
    TdPtr bases = fetchOwned(h, ZOLTAG_BASENAMES);
    if (!bases || zoltdType(bases.get()) != ZOLTYPE_STRING_ARRAY || zoltdCount(bases.get()) == 0)
        return 0;
    uint32_t nfiles = zoltdCount(bases.get());

    TdPtr dict = fetchOwned(h, ZOLTAG_DEPENDSDICT);
    TdPtr starts = fetchOwned(h, ZOLTAG_FILEDEPENDSX);
    TdPtr counts = fetchOwned(h, ZOLTAG_FILEDEPENDSN);
    if (dict && zoltdType(dict.get()) != ZOLTYPE_INT32)
        return 0;
    if ((starts && !int32Array(starts, nfiles)) || (counts && !int32Array(counts, nfiles)))
        return 0;
    uint64_t ndict = dict ? zoltdCount(dict.get()) : 0;
    const uint32_t *entries = dict ? static_cast<const uint32_t *>(dict->data) : nullptr;
    const int32_t *x = starts ? static_cast<const int32_t *>(starts->data) : nullptr;
    const int32_t *n = counts ? static_cast<const int32_t *>(counts->data) : nullptr;

    zolds ds = zoldsNew(h, tagN);
    std::vector<std::string> texts(nfiles);
    uint64_t visited = 0, bytes = 0;
    bool tooBig = false;
    for (uint32_t f = 0; f < nfiles && !tooBig; f++) {
        if (!x || !n || n[f] <= 0 || x[f] < 0 || (uint64_t)x[f] + (uint64_t)n[f] > ndict)
            continue;
        std::string &t = texts[f];
        for (uint64_t e = (uint64_t)x[f]; e < (uint64_t)x[f] + (uint64_t)n[f]; e++) {
            if (++visited > kMaxEntriesVisited) {
                tooBig = true;
                break;
            }
            uint32_t entry = entries[e];
            if ((char)(entry >> kLetterShift) != letter || !ds)
                continue;
            zoldsSetIx(ds, (int)(entry & kPositionMask));
            const char *dnevr = zoldsDNEVR(ds);
            if (!dnevr)
                continue;
            if (!t.empty())
                t += ' ';
            t += dnevr + strnlen(dnevr, kKindPrefix);
        }
        bytes += t.size() + 1;
        if (bytes > kMaxTextBytes)
            tooBig = true;
    }
    zoldsFree(ds);
    if (tooBig)
        return 0;

    char **arr = static_cast<char **>(zolMalloc((size_t)nfiles * sizeof(char *)));
    for (uint32_t f = 0; f < nfiles; f++)
        arr[f] = zolStrdup(texts[f].c_str());
    td->type = ZOLTYPE_STRING_ARRAY;
    td->count = nfiles;
    td->data = arr;
    td->flags = ZOLTD_ALLOCED | ZOLTD_PTRALLOCED;
    return 1;
}

} // namespace

int qfFileProvideTag(Header h, zoltd td, headerGetFlags) {
    return fileDepsTag(h, td, ZOLTAG_PROVIDENAME, 'P');
}

int qfFileRequireTag(Header h, zoltd td, headerGetFlags) {
    return fileDepsTag(h, td, ZOLTAG_REQUIRENAME, 'R');
}
