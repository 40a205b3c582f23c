// What the file state machine needs from a file-info set: the archive
// path list with its look-up, the strip length, the map flags and the slot
// for the machine itself; and the names of file types and actions.
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "lib/zolfi_internal.h"
#include "lib/zoltd_owned.h"

namespace {

// Archive member names and file paths are compared without a leading "./"
// and without a leading "/".
std::string_view bare(std::string_view p) {
    // At most one "./" and then one "/" go, in that order, so "./usr/bin/a", "/usr/bin/a" and
    // "usr/bin/a" all become "usr/bin/a". The result is a view into the caller's text, valid only
    // as long as that text.
    if (p.substr(0, 2) == "./")
        p.remove_prefix(2);
    if (!p.empty() && p.front() == '/')
        p.remove_prefix(1);
    return p;
}

// Must run after every change of apath, or look-ups return indexes into the old list; both
// functions that replace the list call it straight afterwards.
void indexArchivePaths(zolfi fi) {
    fi->apathIndex.clear();
    fi->apathIndex.reserve(fi->apath.size());
    for (size_t k = 0; k < fi->apath.size(); k++)
        fi->apathIndex.emplace(bare(fi->apath[k]), (int)k); // the first of equal names wins
}

// Full paths from a base-name, directory-name and directory-index triple;
// false when the lists do not line up with the set.
bool pathsFrom(zolfi fi, Header h, zolTagVal bt, zolTagVal dt, zolTagVal it, std::vector<std::string> &out) {
    TdPtr b = fetchOwned(h, bt), d = fetchOwned(h, dt), x = fetchOwned(h, it);
    // Base names and directory indexes run parallel to the files, so their counts must equal fc.
    // Directory names are shared between files, so their count is free and each index is checked
    // against it below.
    if (!b || !d || !x || zoltdType(b.get()) != ZOLTYPE_STRING_ARRAY ||
        zoltdType(d.get()) != ZOLTYPE_STRING_ARRAY || zoltdType(x.get()) != ZOLTYPE_INT32 ||
        zoltdCount(b.get()) != (uint32_t)fi->fc || zoltdCount(x.get()) != (uint32_t)fi->fc)
        return false;
    char **bn = static_cast<char **>(b->data);
    char **dn = static_cast<char **>(d->data);
    const uint32_t *di = static_cast<const uint32_t *>(x->data);
    uint32_t dc = zoltdCount(d.get());
    out.clear();
    for (int k = 0; k < fi->fc; k++) {
        // With two directories, index 2 is rejected. out then holds only the paths built so far,
        // so a caller must not use it after false.
        if (di[k] >= dc)
            return false;
        // No separator is inserted: "/usr/bin/" and "ls" give "/usr/bin/ls", so directory names
        // have to carry their trailing slash.
        out.push_back(std::string(dn[di[k]]) + bn[k]);
    }
    return true;
}

} // namespace

int zolfiStripLen(zolfi fi) { return fi ? fi->striplen : 0; }

int zolfiSetStripLen(zolfi fi, int striplen) {
    if (!fi || striplen < 0)
        return -1;
    int old = fi->striplen;
    fi->striplen = striplen;
    return old;
}

int zolfiSetArchivePaths(zolfi fi, const char *const *paths, int count) {
    // A null paths is accepted only with count 0, which clears the list of a set without files.
    if (!fi || count != fi->fc || (count > 0 && !paths))
        return -1;
    fi->apath.assign(paths, paths + count);
    indexArchivePaths(fi);
    return 0;
}

int zolfiBuildArchivePaths(zolfi fi, Header h) {
    if (!fi || !h)
        return -1;
    // Built in a local list, so a failure leaves the set's current paths and index untouched.
    std::vector<std::string> paths;
    // The original base names alone decide the choice: once present, their two companions must be
    // valid too, with no fallback to the current lists.
    bool ok = headerHasTag(h, ZOLTAG_ORIGBASENAMES)
                  ? pathsFrom(fi, h, ZOLTAG_ORIGBASENAMES, ZOLTAG_ORIGDIRNAMES, ZOLTAG_ORIGDIRINDEXES, paths)
                  : pathsFrom(fi, h, ZOLTAG_BASENAMES, ZOLTAG_DIRNAMES, ZOLTAG_DIRINDEXES, paths);
    if (!ok)
        return -1;
    fi->apath = std::move(paths);
    indexArchivePaths(fi);
    return 0;
}

int zolfiArchivePathCount(zolfi fi) { return fi ? (int)fi->apath.size() : 0; }

const char *zolfiArchivePath(zolfi fi, int n) {
    return fi && n >= 0 && (size_t)n < fi->apath.size() ? fi->apath[(size_t)n].c_str() : nullptr;
}

int zolfiFindArchivePath(zolfi fi, const char *name) {
    if (!fi || !name)
        return -1;
    // The name is stripped just as the keys were, so "./etc/a" finds a file stored as "/etc/a".
    auto it = fi->apathIndex.find(bare(name));
    return it == fi->apathIndex.end() ? -1 : it->second;
}

uint32_t zolfiMapFlags(zolfi fi) {
    if (!fi)
        return 0;
    // A source set with ZOLFI_NOARCHIVESIZE gets OWNED, TYPE and FOLLOW_SYMLINKS; without that
    // flag it gets OWNED alone. A non-source set gets OWNED plus either TYPE or SBIT_CHECK.
    bool source = (fi->flags & ZOLFI_ISSOURCE) != 0;
    uint32_t map = ZOLFSM_MAP_OWNED;
    if (fi->flags & ZOLFI_NOARCHIVESIZE) {
        map |= ZOLFSM_MAP_TYPE;
        if (source)
            map |= ZOLFSM_FOLLOW_SYMLINKS;
    } else if (!source) {
        map |= ZOLFSM_SBIT_CHECK;
    }
    return map;
}

void *zolfiFSMData(zolfi fi) { return fi ? fi->fsm : nullptr; }

void zolfiSetFSMData(zolfi fi, void *fsm, void (*release)(void *)) {
    if (!fi)
        return;
    // Storing the same pointer again only replaces its release function; releasing it here would
    // leave the set holding a dead machine.
    if (fi->fsm && fi->fsm != fsm && fi->fsmRelease)
        fi->fsmRelease(fi->fsm);
    fi->fsm = fsm;
    fi->fsmRelease = release;
}

zolFileTypes zolfiWhatis(uint16_t mode) {
    // The mask drops the permission bits: 0040755 becomes 0040000, a directory. Mode 0 matches no
    // case and counts as a regular file.
    switch (mode & S_IFMT) {
    case S_IFIFO:
        return ZOLFILE_TYPE_FIFO;
    case S_IFCHR:
        return ZOLFILE_TYPE_CHARDEV;
    case S_IFDIR:
        return ZOLFILE_TYPE_DIR;
    case S_IFBLK:
        return ZOLFILE_TYPE_BLOCKDEV;
    case S_IFLNK:
        return ZOLFILE_TYPE_LINK;
    case S_IFSOCK:
        return ZOLFILE_TYPE_SOCK;
    default:
        return ZOLFILE_TYPE_REG;
    }
}

const char *zolfiTypeString(zolFileTypes type) {
    switch (type) {
    case ZOLFILE_TYPE_FIFO:
        return "fifo/pipe";
    case ZOLFILE_TYPE_CHARDEV:
        return "char dev";
    case ZOLFILE_TYPE_DIR:
        return "directory";
    case ZOLFILE_TYPE_BLOCKDEV:
        return "block dev";
    case ZOLFILE_TYPE_REG:
        return "file";
    case ZOLFILE_TYPE_LINK:
        return "link";
    case ZOLFILE_TYPE_SOCK:
        return "sock";
    default:
        return "unknown file type";
    }
}

const char *zolfiActionString(zolFileAction action) {
    static const char *const names[] = {"unknown", "create", "copyin", "copyout", "backup", "save",
                                        "skip", "altname", "erase", "skipnstate", "skipnetshared",
                                        "skipcolor"};
    // The action is the position in the table, so the order of names must follow the action codes.
    if (action < 0 || (size_t)action >= sizeof(names) / sizeof(names[0]))
        return "???";
    return names[action];
}
