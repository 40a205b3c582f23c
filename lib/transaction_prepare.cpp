// The preparation step of the run: file fingerprints, the planned action
// of every file, conflicts and disk space, computed with the root
// entered.
#include <cerrno>
#include <cstring>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "lib/fprint.h"
#include "lib/psm_internal.h"
#include "lib/transaction.h"
#include "lib/transaction_files.h"
#include "lib/zoldb.h"
#include "lib/zolfi.h"
#include "lib/zolts_internal.h"
#include "lib/zolts_root.h"
#include "platform/zolsys.h"

namespace {

// Extra fingerprint-cache entries beyond half the file count.
constexpr uint64_t kCacheSlack = 10001;
// The amount of the start and stop events of the preparation.
constexpr uint64_t kPrepareEventAmount = 6;

bool needsChroot(zolts ts) {
    const char *root = zoltsRootDir(ts);
    return root && root[0] == '/' && !zolsysRootIsNone(root);
}

// Each element with files, in order.
template <typename Fn> void forEachWithFiles(zolts ts, Fn fn) {
    for (int i = 0; i < zoltsNElements(ts); i++) {
        zolte te = zoltsElement(ts, i);
        zolfi fi = zolteFI(te);
        if (fi)
            fn(te, fi);
    }
}

} // namespace

int zoltsPrepare(zolts ts) {
    uint64_t n = countFiles(ts);
    bool chroot = needsChroot(ts);
    fingerPrintCache fpc = fpCacheCreate(static_cast<int>(static_cast<uint32_t>(n / 2 + kCacheSlack)));
    fpFileHash ht = fpFileHashCreate(static_cast<int>(static_cast<uint32_t>(n / 2 + 1)),
                                     fpHashFunction, fpEqual, nullptr, nullptr);
    zolLog(ZOLLOG_DEBUG, "computing %llu file fingerprints\n", static_cast<unsigned long long>(n));

    forEachWithFiles(ts, [&](zolte te, zolfi fi) {
        if (zolfiFC(fi) <= 0)
            return;
        if (zolteType(te) == TR_ADDED)
            skipInstallFiles(ts, te);
        else
            skipEraseFiles(ts, te);
    });

    // A set whose caller entered the root itself is left as it is.
    bool entered = false;
    if (!zoltsChrootDone(ts)) {
        if (chroot) {
            // Test mode prepares inside the root too, so that it sees what
            // a real run would.
            if (psmEnterRoot(ts) != 0) {
                ht = fpFileHashFree(ht);
                fpc = fpCacheFree(fpc);
                zoltsFreeDSI(ts);
                return -1;
            }
        } else {
            (void)zolsysChdir("/");
        }
        entered = true;
    }

    zoltsNotify(ts, nullptr, ZOLCALLBACK_TRANS_START, kPrepareEventAmount, static_cast<uint64_t>(zoltsNElements(ts)));
    addFingerprints(ts, n, ht, fpc);
    checkInstalledFiles(ts, n, ht, fpc);
    zolop sw = zoltsOp(ts, ZOLTS_OP_FINGERPRINT);
    forEachWithFiles(ts, [&](zolte te, zolfi fi) {
        zolswEnter(sw, 0);
        handleOverlappedFiles(ts, ht, te, fi);
        if (zolteType(te) == TR_ADDED)
            zoltsCheckDSIProblems(ts, te);
        zolswExit(sw, 0);
    });
    zoltsNotify(ts, nullptr, ZOLCALLBACK_TRANS_STOP, kPrepareEventAmount, static_cast<uint64_t>(zoltsNElements(ts)));

    if (entered) {
        if (chroot && zoltsLeaveRoot(ts) != 0)
            zolLog(ZOLLOG_ERR, _("Unable to change root directory: %m\n"));
        if (const char *cwd = zoltsCurrDir(ts))
            (void)zolsysChdir(cwd);
    }

    // The planned actions stay in each element's file states; the
    // file-info sets are built again when the elements are opened.
    for (int i = 0; i < zoltsNElements(ts); i++)
        zolteSetFI(zoltsElement(ts, i), nullptr);
    ht = fpFileHashFree(ht);
    fpc = fpCacheFree(fpc);
    zoltsFreeDSI(ts);
    return 0;
}
