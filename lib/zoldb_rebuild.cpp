// Rebuilding the database: every header of the old package index is added
// again, renumbered from 1, to a new database beside the old one, whose
// files then replace the old ones. The back end of the new database may
// differ from the old one ("%{_dbapi_rebuild}").
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/zoldeferred.h"
#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/zoldb_internal.h"
#include "lib/zoldb_rebuild.h"
#include "lib/zoldb_rebuild_internal.h"
#include "platform/zolsys.h"

using namespace zolrebuild;

namespace {

constexpr int kPerms = 0644;
constexpr mode_t kDirMode = 0755;
constexpr const char kRebuildMacro[] = "_zoldb_rebuild %{nil}";
constexpr zolTagVal kRequiredTags[] = {ZOLTAG_NAME, ZOLTAG_VERSION, ZOLTAG_RELEASE, ZOLTAG_BUILDTIME};

std::string expanded(const char *text) {
    char *x = zolGetPath(text, nullptr);
    std::string out = x ? x : "";
    zolFree(x);
    return out;
}

std::string joined(const std::string &root, const std::string &path) {
    char *x = zolGetPath(root.c_str(), "/", path.c_str(), nullptr);
    std::string out = x ? x : "";
    zolFree(x);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Where a database lives: the root without its trailing "/" ("" for "/"),
// the directory below it, and both joined.
struct Place {
    std::string root;
    std::string dbpath;
    std::string rootdbpath;
};

Place placeOf(const std::string &root, const std::string &path) {
    Place p;
    p.root = root;
    while (!p.root.empty() && p.root.back() == '/')
        p.root.pop_back();
    p.rootdbpath = joined(p.root.empty() ? "/" : p.root, path);
    if (p.root.empty()) {
        p.dbpath = p.rootdbpath;
    } else if (p.rootdbpath.compare(0, p.root.size(), p.root) == 0 &&
               p.rootdbpath.size() > p.root.size() && p.rootdbpath[p.root.size()] == '/') {
        p.dbpath = p.rootdbpath.substr(p.root.size());
    } else {
        // The root vanished in the cleaning ("/@unixroot" below itself).
        p.dbpath = p.rootdbpath;
        p.root.clear();
    }
    return p;
}

bool headerIsWhole(Header h) {
    for (zolTagVal tag : kRequiredTags)
        if (!headerHasTag(h, tag))
            return false;
    return true;
}

// Adds every header of the old database to the new one; 0, or 1 after a
// failed add (logged with the old record number).
int copyHeaders(zoldb olddb, zoldb newdb, zolts ts, zoldbHeaderCheckFn hdrchk) {
    zoldbMatchIterator mi = zoldbInitIterator(olddb, ZOLDBI_PACKAGES, nullptr, 0);
    if (ts && hdrchk)
        zoldbSetHeaderCheck(mi, ts, hdrchk);
    int rc = 0;
    while (Header h = zoldbNextIterator(mi)) {
        unsigned int recno = zoldbGetIteratorOffset(mi);
        if (!headerIsWhole(h)) {
            zolLog(ZOLLOG_ERR, _("header #%u in the database is bad -- skipping.\n"), recno);
            continue;
        }
        Header nh = nullptr;
        // A header with the legacy image region is added without it.
        if (headerHasTag(h, ZOLTAG_HEADERIMAGE))
            nh = headerCopy(h);
        int xx = zoldbAdd(newdb, 0, nh ? nh : h, ts, hdrchk);
        headerFree(nh);
        if (xx != 0) {
            zolLog(ZOLLOG_ERR, _("cannot add record originally at %u\n"), recno);
            rc = 1;
            break;
        }
    }
    zoldbFreeIterator(mi);
    return rc;
}

void removeDirectory(const std::string &dir) {
    zolLog(ZOLLOG_DEBUG, "removing directory %s\n", dir.c_str());
    if (zolsysRmdir(dir.c_str()) != 0)
        zolLog(ZOLLOG_ERR, _("failed to remove directory %s: %s\n"), dir.c_str(), std::strerror(errno));
}

// Removes what the new database left in its directory after a failure.
void removeNewDatabase(const Place &np, const std::vector<std::string> &names, int api) {
    if (api == ZOLDB_API_BDB || api == ZOLDB_API_SQLITE) {
        for (const std::string &name : names) {
            std::string path = np.rootdbpath + "/" + name;
            if (exists(path))
                deferredUnlink(path.c_str());
            for (const char *journal : {"-journal", "-wal", "-shm"})
                if (exists(path + journal))
                    deferredUnlink((path + journal).c_str());
        }
        removeRegionFiles(np.rootdbpath);
    }
    removeDirectory(np.rootdbpath);
}

} // namespace

int zoldbRebuild(const char *prefix, zolts ts, zoldbHeaderCheckFn hdrchk) {
    int oldapi = zolExpandNumeric("%{_dbapi}");
    int newapi = zolExpandNumeric("%{_dbapi_rebuild}");
    std::string dbpathText = expanded("%{?_dbpath}");
    if (dbpathText.empty()) {
        zolLog(ZOLLOG_ERR, _("no dbpath has been set\n"));
        return 1;
    }
    std::string root = prefix && *prefix ? prefix : "/";
    Place op = placeOf(root, dbpathText);

    std::string rebuildText = expanded("%{?_dbpath_rebuild}");
    bool separate = !rebuildText.empty() && rebuildText != dbpathText &&
                    placeOf(root, rebuildText).dbpath != op.dbpath;
    Place np = separate ? placeOf(root, rebuildText)
                        : placeOf(op.root.empty() ? "/" : op.root,
                                  op.dbpath + ZOLDB_REBUILD_SIBLING + std::to_string(getpid()));
    const char *dbroot = op.root.empty() ? "/" : op.root.c_str();

    zolLog(ZOLLOG_DEBUG, "rebuilding database %s into %s\n", op.rootdbpath.c_str(), np.rootdbpath.c_str());
    if (exists(np.rootdbpath)) {
        zolLog(ZOLLOG_ERR, _("temporary database %s already exists\n"), np.rootdbpath.c_str());
        return 1;
    }
    zolLog(ZOLLOG_DEBUG, "creating directory %s\n", np.rootdbpath.c_str());
    if (zolsysMkdir(np.rootdbpath.c_str(), kDirMode) != 0) {
        zolLog(ZOLLOG_ERR, _("failed to create directory %s: %s\n"), np.rootdbpath.c_str(),
               std::strerror(errno));
        return 1;
    }

    zoldb olddb = nullptr, newdb = nullptr;
    zolLog(ZOLLOG_DEBUG, "opening old database with dbapi %d\n", oldapi);
    int rc = zoldbCreate(dbroot, op.dbpath.c_str(), oldapi, &olddb, O_RDONLY, kPerms, 0);
    if (rc == 0) {
        _zoldb_rebuilding = 1;
        zolLog(ZOLLOG_DEBUG, "opening new database with dbapi %d\n", newapi);
        zolDefineMacro(nullptr, kRebuildMacro, -1);
        rc = zoldbCreate(dbroot, np.dbpath.c_str(), newapi, &newdb, O_RDWR | O_CREAT, kPerms, 0);
        _zoldb_rebuilding = 0;
    }
    if (rc != 0 || !olddb || !newdb) {
        zoldbClose(newdb);
        zoldbClose(olddb);
        removeDirectory(np.rootdbpath);
        return 1;
    }
    newdb->db_nosync = 1;
    int api = newdb->db_api;
    std::vector<std::string> names = indexFileNames(newdb);

    rc = copyHeaders(olddb, newdb, ts, hdrchk);
    // Every index of the new database exists, empty where no header has
    // a key for it, so that no old file (stale, or of the other back end)
    // is left beside the new ones.
    if (rc == 0)
        zoldbOpenAll(newdb);
    zoldbClose(olddb);
    zoldbClose(newdb);
    if (rc != 0) {
        zolLog(ZOLLOG_WARNING, _("failed to rebuild database: original database remains in place\n"));
        removeNewDatabase(np, names, api);
        return 1;
    }
    if (separate) {
        // Durable in its own place; the old database stays as it is.
        syncFiles(np.rootdbpath, names);
        return 0;
    }

    // Nothing of the old database is touched until the new one is whole
    // on disk and the marker says where it is.
    if (syncFiles(np.rootdbpath, names) != 0 || writeMarker(op.rootdbpath, np.dbpath) != 0) {
        zolLog(ZOLLOG_WARNING, _("failed to rebuild database: original database remains in place\n"));
        removeNewDatabase(np, names, api);
        return 1;
    }
    int step = 0;
    stepDone(step);

    sigset_t mask;
    blockSignals(&mask);
    int failed = 0;
    if (api == ZOLDB_API_BDB || api == ZOLDB_API_SQLITE)
        failed = swapFiles(op.rootdbpath, np.rootdbpath, names, &step);
    removeRegionFiles(np.rootdbpath);
    removeRegionFiles(op.rootdbpath);
    if (!failed && removeMarker(op.rootdbpath) != 0)
        failed = 1;
    unblockSignals(&mask);
    stepDone(++step);

    rc = 0;
    if (failed) {
        zolLog(ZOLLOG_ERR, _("failed to replace old database with new database!\n"));
        zolLog(ZOLLOG_ERR, _("replace files in %s with files from %s to recover"), op.dbpath.c_str(),
               np.dbpath.c_str());
        rc = 1;
    }
    removeDirectory(np.rootdbpath);
    return rc;
}
