// Opening and closing elements: the header is held only while an element
// is open, read again from the database or, through the progress
// callback, from the package file.
#include <cstdint>

#include "core/zolio.h"
#include "lib/depends.h"
#include "lib/zoldb.h"
#include "lib/zolfi.h"
#include "lib/zolte_internal.h"
#include "lib/zolts_internal.h"

Header zolteDBHeader(zolts ts, uint32_t rec) {
    zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLDBI_PACKAGES, &rec, sizeof(rec));
    Header h = zoldbNextIterator(mi);
    if (h)
        h = headerLink(h);
    zoldbFreeIterator(mi);
    return h;
}

Header zolteFDHeader(zolts ts, zolte te) {
    if (!ts || !te)
        return nullptr;
    FD_t fd = static_cast<FD_t>(zoltsNotify(ts, te, ZOLCALLBACK_INST_OPEN_FILE, 0, 0));
    // The stream is the callback's; it closes it again on the close event.
    zolteSetFd(te, nullptr);
    te->fd = fd;
    te->fdOwned = false;
    if (!fd)
        return nullptr;
    // The payload is read later by the run; its checks cannot be made here.
    zolVSFlags old = zoltsSetVSFlags(ts, zoltsVSFlags(ts) | ZOLVSF_NEEDPAYLOAD);
    Header h = nullptr;
    zolRC rc = zolReadPackageFile(ts, fd, zolteNEVRA(te), &h);
    zoltsSetVSFlags(ts, old);
    // Only a failure withholds the header; the other verdicts were warned
    // about by the reader.
    if (rc == ZOLRC_FAIL || !h) {
        h = headerFree(h);
        zolteClose(te, ts, 1);
    }
    return h;
}

int zolteOpen(zolte te, zolts ts, int reloadFi) {
    if (!te || !ts)
        return 0;
    te->h = headerFree(te->h);
    Header h = nullptr;
    if (te->type == TR_ADDED)
        h = te->dbInstance ? zolteDBHeader(ts, te->dbInstance) : zolteFDHeader(ts, te);
    else
        h = zolteDBHeader(ts, te->dbInstance);
    if (!h)
        return 0;
    // A package file that changed after it was added and checked is not
    // what the transaction decided on.
    if (te->type == TR_ADDED && !te->dbInstance && !zolteHeaderMatches(te, h)) {
        headerFree(h);
        zolteClose(te, ts, 0);
        return 0;
    }
    if (reloadFi)
        zolteBuildFI(ts, te, h);
    zolteSetHeader(te, h);
    headerFree(h);
    return 1;
}

int zolteClose(zolte te, zolts ts, int resetFi) {
    if (!te || !ts)
        return 0;
    if (te->type == TR_ADDED && te->fd) {
        zoltsNotify(ts, te, ZOLCALLBACK_INST_CLOSE_FILE, 0, 0);
        zolteSetFd(te, nullptr);
    }
    te->h = headerFree(te->h);
    if (resetFi && te->fi)
        te->fi = zolfiFree(te->fi);
    return 1;
}

int zolteMarkFailed(zolte te, zolts ts) {
    if (!te)
        return 0;
    te->failed = 1;
    for (zolte e : te->dependents)
        if (e->type == TR_REMOVED)
            e->failed = 1;
    (void)ts;
    return 0;
}
