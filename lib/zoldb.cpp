// The database handle: create, open, init, verify, close, sync, and the
// process-wide list of open handles that a signal check point closes.
#include <fcntl.h>

#include <csignal>
#include <memory>
#include <string>

#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolsq.h"
#include "lib/zoldb.h"
#include "lib/zoldb_internal.h"
#include "lib/zoldb_rebuild.h"
#include "lib/zoldb_tags.h"

int _zoldb_debug = 0;

namespace {

constexpr const char kDefaultRoot[] = "/@unixroot";
constexpr const char kDefaultHome[] = "%{_dbpath}";
constexpr int kDefaultPerms = 0644;
constexpr int kOwnerReadWrite = 0600;
constexpr const char kLinkTrace[] = "--> db %p ++ %d %s\n";
constexpr const char kUnlinkTrace[] = "--> db %p -- %d %s\n";
constexpr const char kCreateLabel[] = "zoldbCreate at: zoldb:948";
constexpr const char kCloseLabel[] = "zoldbClose at: zoldb:846";

// Newest first; a signal check point closes them all.
zoldb dbrock = nullptr;

void unlinkFromList(zoldb db) {
    for (zoldb *prev = &dbrock; *prev; prev = &(*prev)->db_next) {
        if (*prev == db) {
            *prev = db->db_next;
            db->db_next = nullptr;
            return;
        }
    }
}

// An expanded, cleaned path, or "" when it cannot be made.
std::string expandedPath(const char *path) {
    char *p = zolGetPath(path, nullptr);
    std::string out = p ? p : "";
    zolFree(p);
    return out;
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Closes every open index from the last slot to the first; the first
// non-zero result.
int closeIndexes(zoldb db) {
    int rc = 0;
    for (size_t dbix = db->_dbi.size(); dbix-- > 0;) {
        if (!db->_dbi[dbix])
            continue;
        int xx = dbiClose(db, db->db_tags[dbix]);
        if (xx && rc == 0)
            rc = xx;
    }
    return rc;
}

void freeHandle(zoldb db) {
    unlinkFromList(db);
    std::unique_ptr<zoldb_s> owner(db);
    owner.reset();
    dbiTagsRelease();
}

} // namespace

// The signals caught while a handle exists, in the order they are enabled.
const int zoldbCaughtSignals[kZoldbCaughtSignalCount] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE};

zoldb zoldbLink(zoldb db, const char *label) {
    if (db)
        db->nrefs.link(db, label, _zoldb_debug != 0, kLinkTrace);
    return db;
}

zoldb zoldbUnlink(zoldb db, const char *label) {
    if (db)
        db->nrefs.unlink(db, label, _zoldb_debug != 0, kUnlinkTrace, zol::RefShown::After);
    return nullptr;
}

int zoldbCreate(const char *root, const char *home, int dbapi, zoldb *dbp, int mode, int perms,
                int flags) {
    dbiTagsInit();
    if (dbapi < ZOLDB_API_ANY || dbapi > ZOLDB_API_SQLITE)
        dbapi = ZOLDB_API_ANY;
    if (dbapi == 0)
        dbapi = 1;
    if (dbp)
        *dbp = nullptr;
    if (mode >= 0 && (mode & O_ACCMODE) == O_WRONLY) {
        dbiTagsRelease();
        return 1;
    }

    auto db = std::make_unique<zoldb_s>();
    if (mode >= 0)
        db->db_mode = mode;
    if (perms >= 0)
        db->db_perms = perms;
    if ((db->db_perms & kOwnerReadWrite) == 0)
        db->db_perms = kDefaultPerms;
    if (flags >= 0)
        db->db_flags = flags;

    db->db_home = withoutTrailingSlash(expandedPath(home && *home ? home : kDefaultHome));
    if (db->db_home.empty() || db->db_home[0] == '%') {
        zolLog(ZOLLOG_ERR, _("no dbpath has been set\n"));
        db.reset();
        dbiTagsRelease();
        return 1;
    }
    db->db_root = withoutTrailingSlash(expandedPath(root && *root ? root : kDefaultRoot));
    if (db->db_root.empty())
        db->db_root = "/";
    char *full = zolGenPath(db->db_root.c_str(), db->db_home.c_str(), nullptr);
    db->db_fullpath = withoutTrailingSlash(full ? full : "");
    zolFree(full);
    db->db_remove_env = db->db_root != "/";
    db->db_malloc = zolMalloc;
    db->db_realloc = zolRealloc;
    db->db_tags = dbiTagsList();
    db->_dbi.assign(db->db_tags.size(), nullptr);

    zoldb h = db.release();
    zoldbLink(h, kCreateLabel);
    for (int sig : zoldbCaughtSignals)
        zolsqEnable(sig, nullptr);

    h->db_api = dbapi;
    // A rebuild that stopped in the middle of its swap is finished first.
    int rc = zoldbFinishRebuild(h) == 0 ? 0 : -2;
    for (zolTagVal tag : h->db_tags) {
        if (rc)
            break;
        if (dbiTagIsSkipped(tag))
            continue;
        if (!dbiOpen(h, tag, 0)) {
            rc = -2;
            break;
        }
        if (tag == ZOLDBI_PACKAGES)
            break;
    }

    if (rc == 0 && !(h->db_flags & ZOLDB_FLAG_CHECKONLY) && dbp) {
        h->db_next = dbrock;
        dbrock = h;
        *dbp = h;
    } else {
        zoldbClose(h);
    }
    return rc;
}

int zoldbRelease(zoldb db, const char *label) {
    if (!db)
        return 0;
    zoldbUnlink(db, label);
    if (db->nrefs.count() > 0)
        return 0;
    int rc = closeIndexes(db);
    freeHandle(db);
    return rc;
}

int zoldbClose(zoldb db) {
    int rc = zoldbRelease(db, kCloseLabel);
    for (int sig : zoldbCaughtSignals)
        zolsqEnable(-sig, nullptr);
    return rc;
}

int zoldbOpen(const char *prefix, zoldb *dbp, int mode, int perms) {
    int dbapi = zolExpandNumeric("%{_dbapi}");
    return zoldbCreate(prefix, nullptr, dbapi, dbp, mode, perms, 0);
}

int zoldbInit(const char *prefix, int perms) {
    int dbapi = zolExpandNumeric("%{_dbapi}");
    return zoldbCreate(prefix, nullptr, dbapi, nullptr, O_RDWR | O_CREAT, perms,
                       ZOLDB_FLAG_CHECKONLY);
}

// zoldbVerify: lib/zoldb_rebuild_verify.cpp.

int zoldbSync(zoldb db) {
    if (!db)
        return 0;
    int rc = 0;
    for (dbiIndex dbi : db->_dbi) {
        if (!dbi || dbi->dbi_no_dbsync)
            continue;
        int xx = dbiSync(dbi, 0);
        if (xx && rc == 0)
            rc = xx;
    }
    return rc;
}

int zoldbOpenAll(zoldb db) {
    if (!db)
        return -2;
    for (size_t dbix = 0; dbix < db->db_tags.size(); dbix++) {
        zolTagVal tag = db->db_tags[dbix];
        if (dbiTagIsSkipped(tag) || db->_dbi[dbix])
            continue;
        (void)dbiOpen(db, tag, 0);
    }
    return 0;
}

int zoldbSetChrootDone(zoldb db, int chrootDone) {
    if (!db)
        return 0;
    int old = db->db_chrootDone;
    db->db_chrootDone = chrootDone;
    return old;
}

const char *zoldbHomePath(zoldb db) {
    if (!db)
        return nullptr;
    return db->db_chrootDone ? db->db_home.c_str() : db->db_fullpath.c_str();
}

zolop zoldbOpStats(zoldb db, int opx) {
    if (!db)
        return nullptr;
    switch (opx) {
    case ZOLDB_OP_GET:
        return &db->db_getops;
    case ZOLDB_OP_PUT:
        return &db->db_putops;
    case ZOLDB_OP_DEL:
        return &db->db_delops;
    default:
        return nullptr;
    }
}

// --- signals -----------------------------------------------------------------

int zoldbCheckTerminate(int terminate) {
    static int terminating = 0;
    if (terminating)
        return 0;
    // Nothing caught and nothing asked: no need to block (check points run
    // once per package). A signal arriving after this look is acted on at
    // the next check point, as one arriving after the blocked look would be.
    if (!terminate) {
        bool caught = false;
        for (int sig : zoldbCaughtSignals)
            caught = caught || zolsqIsCaught(sig);
        if (!caught)
            return 0;
    }
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    for (int sig : zoldbCaughtSignals)
        if (zolsqIsCaught(sig))
            terminating = 1;
    if (terminate)
        terminating = 1;
    if (terminating) {
        zoldbFreeAllIterators();
        while (zoldb db = dbrock) {
            zoldbClose(db);
            // A handle someone else still holds leaves the list all the same.
            if (dbrock == db)
                unlinkFromList(db);
        }
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return terminating;
}

int zoldbCheckSignals(void) {
    if (zoldbCheckTerminate(0)) {
        zolLog(ZOLLOG_DEBUG, "Exiting on signal...\n");
        exit(EXIT_FAILURE);
    }
    return 0;
}

int blockSignals(sigset_t *oldMask) {
    sigset_t all;
    sigfillset(&all);
    return sigprocmask(SIG_BLOCK, &all, oldMask);
}

int unblockSignals(sigset_t *oldMask) {
    // A signal that came while blocked is delivered (and recorded) by the
    // restore, so the check point follows it and acts on it at once.
    int rc = sigprocmask(SIG_SETMASK, oldMask, nullptr);
    zoldbCheckSignals();
    return rc;
}
