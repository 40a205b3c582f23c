// Relocation of a header's file list by (old path, new path) pairs, before
// an install element's file-info set is built from it.
//
// Every file and every directory is moved by at most one pair: the one
// with the longest old path that leads its path. Applying every matching
// pair in turn would move a file twice when one pair's new path lies below
// another pair's old path (/opt=/usr/local and /usr=/x would send /opt/a
// to /x/local/a).
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/zolfi_internal.h"
#include "lib/zoltd_owned.h"

namespace {

bool isRoot(const char *p) { return p[0] == '/' && p[1] == '\0'; }

// The pair whose old path leads path, longest first; -1 for none. With
// dirOnly, the old path must be followed by a "/" in path (a directory
// name, which ends with one).
int bestPair(const zolRelocation *relocs, int count, const std::string &path, bool dirOnly) {
    int best = -1;
    size_t bestLen = 0;
    for (int k = count - 1; k >= 0; k--) {
        const char *o = relocs[k].oldPath;
        if (!o)
            continue;
        size_t len = strlen(o);
        bool applies;
        if (isRoot(o))
            applies = true;
        else
            applies = path.compare(0, len, o) == 0 && path.size() >= len &&
                      (path.size() == len ? !dirOnly : path[len] == '/');
        if (applies && (best < 0 || len > bestLen)) {
            best = k;
            bestLen = len;
        }
    }
    return best;
}

void relocatePrefixes(const zolRelocation *relocs, int count, Header h) {
    TdPtr pfx = fetchOwned(h, ZOLTAG_PREFIXES);
    if (pfx && zoltdType(pfx.get()) != ZOLTYPE_STRING_ARRAY)
        pfx.reset();
    if (count == 0) {
        if (pfx && !headerHasTag(h, ZOLTAG_INSTPREFIXES))
            headerPutStringArray(h, ZOLTAG_INSTPREFIXES, const_cast<const char **>(static_cast<char **>(pfx->data)),
                                 zoltdCount(pfx.get()));
        return;
    }
    if (!pfx)
        return;
    std::vector<std::string> kept;
    char **p = static_cast<char **>(pfx->data);
    for (uint32_t k = 0; k < zoltdCount(pfx.get()); k++) {
        int pair = -1;
        for (int r = 0; r < count && pair < 0; r++)
            if (relocs[r].oldPath && strcmp(relocs[r].oldPath, p[k]) == 0)
                pair = r;
        if (pair < 0)
            kept.emplace_back(p[k]);
        else if (relocs[pair].newPath)
            kept.emplace_back(relocs[pair].newPath);
    }
    if (kept.empty())
        return;
    std::vector<const char *> ptrs;
    for (const std::string &s : kept)
        ptrs.push_back(s.c_str());
    headerDel(h, ZOLTAG_INSTPREFIXES);
    headerPutStringArray(h, ZOLTAG_INSTPREFIXES, ptrs.data(), (uint32_t)ptrs.size());
}

void traceOnce(const zolRelocation *relocs, int count) {
    static bool traced = false;
    if (traced)
        return;
    traced = true;
    zolLog(ZOLLOG_DEBUG, "========== relocations\n");
    for (int k = 0; k < count; k++) {
        if (!relocs[k].oldPath)
            continue;
        if (relocs[k].newPath)
            zolLog(ZOLLOG_DEBUG, "%5d relocate %s -> %s\n", k, relocs[k].oldPath, relocs[k].newPath);
        else
            zolLog(ZOLLOG_DEBUG, "%5d exclude  %s\n", k, relocs[k].oldPath);
    }
}

std::vector<const char *> pointers(const std::vector<std::string> &v) {
    std::vector<const char *> out;
    for (const std::string &s : v)
        out.push_back(s.c_str());
    return out;
}

void replaceList(Header h, zolTagVal bt, zolTagVal dt, zolTagVal it, const std::vector<std::string> &bases,
                 const std::vector<std::string> &dirs, const std::vector<uint32_t> &indexes) {
    std::vector<const char *> b = pointers(bases), d = pointers(dirs);
    headerDel(h, bt);
    headerDel(h, dt);
    headerDel(h, it);
    headerPutStringArray(h, bt, b.data(), (uint32_t)b.size());
    headerPutStringArray(h, dt, d.data(), (uint32_t)d.size());
    headerPutUint32(h, it, indexes.data(), (uint32_t)indexes.size());
}

} // namespace

void zolfiRelocate(const zolRelocation *relocs, int count, zolfs fs, Header h) {
    if (!h)
        return;
    if (!relocs || count < 0)
        count = 0;
    relocatePrefixes(relocs, count, h);
    if (count == 0)
        return;
    traceOnce(relocs, count);

    TdPtr tb = fetchOwned(h, ZOLTAG_BASENAMES), td = fetchOwned(h, ZOLTAG_DIRNAMES),
          ti = fetchOwned(h, ZOLTAG_DIRINDEXES), tm = fetchOwned(h, ZOLTAG_FILEMODES);
    // A malformed list is left alone: building the file-info set refuses it.
    if (!tb || !td || !ti || zoltdType(tb.get()) != ZOLTYPE_STRING_ARRAY ||
        zoltdType(td.get()) != ZOLTYPE_STRING_ARRAY || zoltdType(ti.get()) != ZOLTYPE_INT32 ||
        zoltdCount(ti.get()) != zoltdCount(tb.get()))
        return;
    uint32_t fc = zoltdCount(tb.get()), dc = zoltdCount(td.get());
    char **bp = static_cast<char **>(tb->data);
    char **dp = static_cast<char **>(td->data);
    const uint32_t *ip = static_cast<const uint32_t *>(ti->data);
    for (uint32_t k = 0; k < fc; k++)
        if (ip[k] >= dc)
            return;
    const uint16_t *modes = nullptr;
    if (tm && zoltdType(tm.get()) == ZOLTYPE_INT16 && zoltdCount(tm.get()) == fc)
        modes = static_cast<const uint16_t *>(tm->data);

    const std::vector<std::string> origBases(bp, bp + fc), origDirs(dp, dp + dc);
    const std::vector<uint32_t> origIndexes(ip, ip + fc);
    std::vector<std::string> bases = origBases, dirs = origDirs;
    std::vector<uint32_t> indexes = origIndexes;
    bool changed = false;

    // Files, last to first: exclusions and files relocated by name; the
    // rest follow their directory.
    struct Moved {
        uint32_t file;
        std::string dir, base;
    };
    std::vector<Moved> moved;
    for (uint32_t k = fc; k-- > 0;) {
        std::string path = origDirs[origIndexes[k]] + origBases[k];
        int r = bestPair(relocs, count, path, false);
        if (r < 0)
            continue;
        const char *o = relocs[r].oldPath, *n = relocs[r].newPath;
        if (!n) {
            if (fs)
                zolfsSetAction(fs, k, FA_SKIPNSTATE);
            zolLog(ZOLLOG_DEBUG, "excluding %s %s\n", zolfiTypeString(zolfiWhatis(modes ? modes[k] : 0)),
                   path.c_str());
            continue;
        }
        if (path != o)
            continue;
        zolLog(ZOLLOG_DEBUG, "relocating %s to %s\n", path.c_str(), n);
        std::string np = n;
        size_t slash = np.rfind('/');
        // A new path directly below "/" keeps "/" as its directory, so the
        // base name never holds a "/".
        Moved m{k, slash == std::string::npos ? "" : np.substr(0, slash + 1),
                slash == std::string::npos ? np : np.substr(slash + 1)};
        moved.push_back(std::move(m));
    }

    // Directories, last to first.
    for (uint32_t d = dc; d-- > 0;) {
        int r = bestPair(relocs, count, origDirs[d], true);
        if (r < 0 || !relocs[r].newPath)
            continue;
        const char *o = relocs[r].oldPath;
        std::string rest = isRoot(o) ? origDirs[d] : origDirs[d].substr(strlen(o));
        std::string joined = std::string(relocs[r].newPath) + "/" + rest;
        char *clean = zolStrdup(joined.c_str());
        zolCleanPath(clean);
        std::string name = clean;
        zolFree(clean);
        if (name.empty() || name.back() != '/')
            name += '/';
        zolLog(ZOLLOG_DEBUG, "relocating directory %s to %s\n", origDirs[d].c_str(), name.c_str());
        if (name != dirs[d]) {
            dirs[d] = name;
            changed = true;
        }
    }

    // Files relocated by name go into an equal directory of the final
    // list, or a new one.
    if (!moved.empty()) {
        std::unordered_map<std::string, uint32_t> byName;
        for (uint32_t d = 0; d < dirs.size(); d++)
            byName.emplace(dirs[d], d);
        for (Moved &m : moved) {
            auto it = byName.find(m.dir);
            uint32_t d;
            if (it != byName.end()) {
                d = it->second;
            } else {
                d = (uint32_t)dirs.size();
                dirs.push_back(m.dir);
                byName.emplace(m.dir, d);
            }
            if (d != indexes[m.file] || bases[m.file] != m.base || dirs[d] != origDirs[origIndexes[m.file]])
                changed = true;
            indexes[m.file] = d;
            bases[m.file] = m.base;
        }
    }

    if (!changed)
        return;
    tb.reset();
    td.reset();
    ti.reset();
    tm.reset();
    replaceList(h, ZOLTAG_ORIGBASENAMES, ZOLTAG_ORIGDIRNAMES, ZOLTAG_ORIGDIRINDEXES, origBases, origDirs,
                origIndexes);
    replaceList(h, ZOLTAG_BASENAMES, ZOLTAG_DIRNAMES, ZOLTAG_DIRINDEXES, bases, dirs, indexes);
}
