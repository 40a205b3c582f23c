// Entering a transaction's root: what must come from the real root is
// opened first, since it cannot be reached from inside.
#include <cerrno>
#include <cstring>

#include "core/ugid.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "lib/psm_internal.h"
#include "lib/zoldb.h"
#include "lib/zolts_root.h"

int psmEnterRoot(zolts ts) {
    // Every index is opened while its files can still be found, and the
    // name services are loaded so that owner look-ups work inside.
    if (zoldb db = zoltsGetDB(ts))
        (void)zoldbOpenAll(db);
    (void)uidToUname(0);
    (void)gidToGname(0);
    if (zoltsEnterRoot(ts) != 0) {
        zolLog(ZOLLOG_ERR, _("Unable to change root directory: %m\n"));
        return -1;
    }
    return 0;
}
