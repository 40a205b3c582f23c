// The available list: entries, the provides and files hash tables, and the
// look-ups of the dependency check and the ordering.
#include "lib/zolal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/zolintl.h"
#include "core/zolmem.h"
#include "lib/fprint.h"
#include "lib/zolal_htab.h"

int _zolal_debug = 0;

namespace {

// The bucket count for n indexed items.
constexpr size_t kBucketBase = 128;
constexpr size_t kItemsPerBucket = 4;

// The hash tables refer to an entry by its index in the list, so slots are never erased or
// reordered; an index also stays good when the vector reallocates. The element pointer is held
// without a reference, while provides and fi are references kept until zolalFree, even after the
// element is deleted.
struct alEntry {
    zolte te = nullptr;      // NULL once deleted
    zolds provides = nullptr; // a reference
    zolfi fi = nullptr;       // a reference
};

// {entry index, provide or file index}
struct alValue {
    int entry;
    int item;
};

struct StringHash {
    size_t operator()(const std::string &s) const { return stringHash(s.c_str()); }
};
struct StringEqual {
    bool operator()(const std::string &a, const std::string &b) const { return a == b; }
};

// (directory name, base name), borrowed from the entries' file-info sets,
// which the entries keep alive.
using FileKey = std::pair<const char *, const char *>;
struct FileHash {
    size_t operator()(const FileKey &k) const { return stringHash(k.first) ^ stringHash(k.second); }
};
// Compares the text, not the pointers: a look-up key points into temporary strings, while the
// stored keys point into file-info sets.
struct FileEqual {
    bool operator()(const FileKey &a, const FileKey &b) const {
        return strcmp(a.first, b.first) == 0 && strcmp(a.second, b.second) == 0;
    }
};

using ProvidesTable = zolalHashTable<std::string, alValue, StringHash, StringEqual>;
using FilesTable = zolalHashTable<FileKey, alValue, FileHash, FileEqual>;

// Skips an item only when both colours are set and share no bit. With tscolor 2, colour 1 is
// skipped, colour 3 is kept, and colour 0 is kept as it has no preference.
bool colourSkips(uint32_t tscolor, uint32_t color) { return tscolor && color && !(tscolor & color); }

} // namespace

// Both tables are built together by zolalMakeIndex, so either both exist or neither does, and
// testing one is enough.
struct zolal_s {
    std::vector<alEntry> list;
    std::unordered_map<zolte, int> byElement;
    std::unique_ptr<ProvidesTable> providesHash;
    std::unique_ptr<FilesTable> filesHash;
    int delta = 1;
    uint32_t tscolor = 0;
    uint32_t prefcolor = 0;
};

namespace {

void indexProvides(zolal al, int ix) {
    alEntry &e = al->list[(size_t)ix];
    zolds ds = e.provides;
    // The name and colour are read through the set's current position. The set is shared with the
    // element, so its position is put back after the walk.
    int save = zoldsIx(ds);
    for (int k = 0; k < zoldsCount(ds); k++) {
        zoldsSetIx(ds, k);
        const char *name = zoldsN(ds);
        if (!name || colourSkips(al->tscolor, zoldsColor(ds)))
            continue;
        al->providesHash->add(name, alValue{ix, k});
    }
    zoldsSetIx(ds, save);
}

// Adds the files of one entry to the table, which must exist already. The keys keep the name
// pointers without copying the text, so the file-info set has to outlive the table.
void indexFiles(zolal al, int ix) {
    zolfi fi = al->list[(size_t)ix].fi;
    for (int k = 0; k < zolfiFC(fi); k++) {
        if (colourSkips(al->tscolor, zolfiFColorIndex(fi, k)))
            continue;
        const char *dn = zolfiDNIndex(fi, zolfiDIIndex(fi, k));
        const char *bn = zolfiBNIndex(fi, k);
        if (dn && bn)
            al->filesHash->add(FileKey(dn, bn), alValue{ix, k});
    }
}

} // namespace

zolal zolalCreate(int delta, uint32_t tscolor, uint32_t prefcolor) {
    auto al = std::make_unique<zolal_s>();
    al->delta = delta > 0 ? delta : 1;
    al->tscolor = tscolor;
    al->prefcolor = prefcolor;
    al->list.reserve((size_t)al->delta);
    return al.release();
}

zolal zolalFree(zolal al) {
    if (!al)
        return nullptr;
    std::unique_ptr<zolal_s> owned(al);
    // The tables go first, since the file keys point into the file-info sets released below.
    owned->providesHash.reset();
    owned->filesHash.reset();
    for (alEntry &e : owned->list) {
        e.provides = zoldsFree(e.provides);
        e.fi = zolfiFree(e.fi);
    }
    return nullptr;
}

int zolalAdd(zolal al, zolte te) {
    if (!al || !te)
        return -1;
    // Grow by the list's step at least, but geometrically: growing by a
    // fixed step would copy the whole list again every few additions.
    if (al->list.size() == al->list.capacity())
        al->list.reserve(al->list.size() + std::max(al->list.size(), (size_t)al->delta));
    int ix = (int)al->list.size();
    alEntry e;
    e.te = te;
    // The entry takes its own references here, and zolalFree gives them back.
    e.provides = zoldsLink(zolteDS(te, ZOLTAG_PROVIDENAME), "zolalAdd");
    e.fi = zolfiLink(zolteFI(te), "zolalAdd");
    al->list.push_back(e);
    al->byElement[te] = ix;
    if (_zolal_debug)
        fprintf(stderr, "*** add %p[%d]\n", (void *)al->list.data(), ix);
    // An addition after indexing must enter the tables at once, because zolalMakeIndex does
    // nothing on a list that is already indexed.
    if (al->providesHash) {
        indexProvides(al, ix);
        indexFiles(al, ix);
    }
    return ix;
}

void zolalDel(zolal al, zolte te) {
    if (!al || !te)
        return;
    auto it = al->byElement.find(te);
    if (it == al->byElement.end())
        return;
    // The tables still hold this index, so the slot is only marked and look-ups test for it. Its
    // provides and file info stay, which keeps the borrowed file keys valid.
    al->list[(size_t)it->second].te = nullptr;
    al->byElement.erase(it);
}

void zolalMakeIndex(zolal al) {
    if (!al || al->providesHash || al->filesHash)
        return;
    uint64_t provides = 0, files = 0;
    for (const alEntry &e : al->list) {
        // A negative count is taken as 0; converted to unsigned it would give a huge bucket count.
        provides += (uint64_t)std::max(0, zoldsCount(e.provides));
        files += (uint64_t)std::max(0, zolfiFC(e.fi));
    }
    // The table never grows its bucket array, so it is sized from the totals: 1000 provides give
    // 1000 / 4 + 128 = 378 buckets, and none give 128.
    al->providesHash = std::make_unique<ProvidesTable>((size_t)(provides / kItemsPerBucket) + kBucketBase);
    al->filesHash = std::make_unique<FilesTable>((size_t)(files / kItemsPerBucket) + kBucketBase);
    // Entries are indexed in list order and the table keeps values in the order added, so look-ups
    // find earlier additions first.
    for (int ix = 0; ix < (int)al->list.size(); ix++) {
        indexProvides(al, ix);
        indexFiles(al, ix);
    }
}

int zolalCount(const zolal al) { return al ? (int)al->list.size() : 0; }

// Needs the index: before zolalMakeIndex the result is NULL for any dependency.
zolte *zolalAllSatisfiesDepend(const zolal al, const zolds ds) {
    if (!al || !ds)
        return nullptr;
    const char *name = zoldsN(ds);
    if (!name || !al->providesHash)
        return nullptr;
    std::vector<zolte> found;
    if (name[0] == '/') {
        const char *slash = strrchr(name, '/');
        // The directory half keeps its slash: "/usr/bin/sh" is looked up as "/usr/bin/" and "sh".
        // The key borrows from dir, which must live until the look-up is done.
        std::string dir(name, (size_t)(slash - name + 1));
        FileKey key(dir.c_str(), slash + 1);
        if (const std::vector<alValue> *vals = al->filesHash->get(key)) {
            for (const alValue &v : *vals) {
                zolte te = al->list[(size_t)v.entry].te;
                if (!te)
                    continue;
                found.push_back(te);
                zoldsNotify(ds, _("(added files)"), 0);
            }
        }
    }
    // Provides are tried for a path too, but only when no live entry holds it as a file.
    if (found.empty()) {
        const std::vector<alValue> *vals = al->providesHash->get(name);
        if (!vals)
            return nullptr;
        for (const alValue &v : *vals) {
            const alEntry &e = al->list[(size_t)v.entry];
            if (!e.te)
                continue;
            // The comparison works on the current position of both sets, so the provide that was
            // hit is selected first and the old position restored straight after.
            int save = zoldsSetIx(e.provides, v.item);
            int overlap = zoldsCompare(e.provides, ds);
            zoldsSetIx(e.provides, save);
            if (!overlap)
                continue;
            found.push_back(e.te);
            zoldsNotify(ds, _("(added provide)"), 0);
        }
    }
    // The extra slot holds the terminator, so no matches still give a valid array with NULL in its
    // first slot.
    zolte *result = static_cast<zolte *>(zolMalloc((found.size() + 1) * sizeof(zolte)));
    for (size_t k = 0; k < found.size(); k++)
        result[k] = found[k];
    result[found.size()] = nullptr;
    return result;
}

zolte zolalSatisfiesDepend(const zolal al, const zolds ds) {
    zolte *all = zolalAllSatisfiesDepend(al, ds);
    if (!all)
        return nullptr;
    // The first match is the answer unless a colour match replaces it; for an empty array it is
    // NULL, which is then returned.
    zolte best = all[0];
    if (best && al->tscolor) {
        // The dependency's own colour comes before the list's preferred one. If both are 0, the
        // first match stands.
        uint32_t want = zoldsColor(ds);
        if (!want)
            want = al->prefcolor;
        if (want) {
            for (zolte *p = all; *p; p++) {
                // The colour must be equal, not merely share a bit: an element of colour 3 isn't
                // picked for a wanted 2.
                if (zolteColor(*p) == want) {
                    best = *p;
                    break;
                }
            }
        }
    }
    zolFree(all);
    return best;
}
