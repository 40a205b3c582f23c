#include <fcntl.h>

#include "lib/install.h"
#include "lib/zoldb.h"
#include "lib/zollock.h"

namespace {
constexpr int kDbPerms = 0644;
}

int zolInstallEnsureDB(zolts ts) {
    if (!ts)
        return -1;
    if (zoltsGetDB(ts))
        return 0;
    // Records only open the indexes they have keys for, and a read-only
    // open of an index that was never made fails; every index is made
    // once here, empty, so that the check and the run find them all.
    zollock lock = zoltsAcquireLock(ts);
    if (!lock)
        return -1;
    zoldb db = nullptr;
    int rc = zoldbOpen(zoltsRootDir(ts), &db, O_RDWR | O_CREAT, kDbPerms);
    if (rc == 0) {
        zoldbOpenAll(db);
        rc = zoldbClose(db);
    }
    zoltsFreeLock(lock);
    return rc;
}
