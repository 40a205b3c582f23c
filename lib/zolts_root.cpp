/*
 * Both calls test the set's chroot mark first, so a repeated enter or leave does nothing and
 * returns 0; an open database gets the same mark.
 */
#include "lib/zolts_root.h"

#include "lib/zoldb.h"
#include "platform/zolsys.h"
#include "platform/zolsys_root.h"

int zoltsEnterRoot(zolts ts) {
    const char *root = zoltsRootDir(ts);
    if (zolsysRootIsNone(root) || zoltsChrootDone(ts))
        return 0;
    if (zolsysEnterRoot(root) != 0)
        return -1;
    // Reached only after the root was entered, so a failed enter leaves the marks unchanged.
    zoltsSetChrootDone(ts, 1);
    if (zoldb db = zoltsGetDB(ts))
        zoldbSetChrootDone(db, 1);
    return 0;
}

int zoltsLeaveRoot(zolts ts) {
    if (!zoltsChrootDone(ts))
        return 0;
    int rc = zolsysLeaveRoot();
    zoltsSetChrootDone(ts, 0);
    if (zoldb db = zoltsGetDB(ts))
        zoldbSetChrootDone(db, 0);
    return rc;
}
