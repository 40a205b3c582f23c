// The package database reached through a transaction set: lazy opening in
// the recorded mode, closing with the statistics kept, and creation and
// verification under the set's root.
#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/zoldb.h"
#include "lib/zoldb_rebuild.h"
#include "lib/zollock.h"
#include "lib/zolts_internal.h"

namespace {

// Mode bits of files the database creates when nobody says otherwise.
constexpr int kDbPerms = 0644;

} // namespace

int zoltsOpenDB(zolts ts, int dbmode) {
    if (!ts)
        return -1;
    if (ts->db && ts->dbmode == dbmode)
        return 0;
    zoltsCloseDB(ts);
    ts->dbmode = dbmode;
    const char *root = zoltsRootDir(ts);
    int rc = zoldbOpen(root, &ts->db, ts->dbmode, kDbPerms);
    if (rc) {
        ts->db = nullptr;
        char *dn = zolGetPath(root ? root : "/@unixroot/", "%{_dbpath}", nullptr);
        zolLog(ZOLLOG_ERR, _("cannot open Packages database in %s\n"), dn);
        zolFree(dn);
        return rc;
    }
    if (ts->chrootDone)
        zoldbSetChrootDone(ts->db, ts->chrootDone);
    return 0;
}

int zoltsCloseDB(zolts ts) {
    if (!ts || !ts->db)
        return 0;
    zolswAdd(&ts->ops[ZOLTS_OP_DBGET], zoldbOpStats(ts->db, ZOLDB_OP_GET));
    zolswAdd(&ts->ops[ZOLTS_OP_DBPUT], zoldbOpStats(ts->db, ZOLDB_OP_PUT));
    zolswAdd(&ts->ops[ZOLTS_OP_DBDEL], zoldbOpStats(ts->db, ZOLDB_OP_DEL));
    int rc = zoldbClose(ts->db);
    ts->db = nullptr;
    return rc;
}

zoldb zoltsGetDB(zolts ts) {
    return ts ? ts->db : nullptr;
}

int zoltsGetDBMode(zolts ts) {
    return ts ? ts->dbmode : 0;
}

int zoltsSetDBMode(zolts ts, int dbmode) {
    if (!ts || ts->db)
        return 1;
    ts->dbmode = dbmode;
    return 0;
}

int zoltsChrootDone(zolts ts) {
    return ts ? ts->chrootDone : 0;
}

int zoltsSetChrootDone(zolts ts, int chrootDone) {
    if (!ts)
        return 0;
    int old = ts->chrootDone;
    ts->chrootDone = chrootDone;
    zoldbSetChrootDone(ts->db, chrootDone);
    return old;
}

int zoltsInitDB(zolts ts, int perms) {
    if (!ts)
        return -1;
    zollock lock = zoltsAcquireLock(ts);
    if (!lock)
        return -1;
    int rc = zoldbInit(zoltsRootDir(ts), perms);
    zoltsFreeLock(lock);
    return rc;
}

int zoltsRebuildDB(zolts ts) {
    if (!ts)
        return -1;
    zollock lock = zoltsAcquireLock(ts);
    if (!lock)
        return -1;
    bool check = !(zoltsVSFlags(ts) & ZOLVSF_NOHDRCHK);
    // The check's keyring is loaded before the files are replaced, and the
    // set keeps no handle on them: a handle opened on the old files would
    // read stale ones after the swap.
    if (check && !ts->keyring)
        zoltsLoadKeyring(ts);
    zoltsCloseDB(ts);
    int rc = zoldbRebuild(zoltsRootDir(ts), check ? ts : nullptr,
                          check ? headerCheckCallback : nullptr);
    zoltsCloseDB(ts);
    zoltsFreeLock(lock);
    return rc;
}

int zoltsVerifyDB(zolts ts) {
    if (!ts)
        return -1;
    return zoldbVerify(zoltsRootDir(ts));
}
