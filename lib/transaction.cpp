// The transaction run: lock, database, sanity checks, transaction
// scriptlets, file dispositions, then every element through its package
// state machine.
#include "lib/transaction.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "lib/depends.h"
#include "lib/hdrutil.h"
#include "lib/psm.h"
#include "lib/psm_internal.h"
#include "lib/transaction_files.h"
#include "lib/zoldb.h"
#include "lib/zolds.h"
#include "lib/zolfi.h"
#include "core/zolfileutil.h"
#include "lib/zollock.h"
#include "lib/zolps.h"
#include "lib/zolte.h"
#include "lib/zolts_internal.h"
#include "lib/zolts_root.h"
#include "platform/zolsys.h"

namespace {

// Drives a whole run from zoltsRun, which takes the lock, calls the steps in order and releases
// the lock at a single exit. zoltsSetup must come first: it opens the database and stores the
// problem filter that checkProblems reads. Problems gather in ts->probs, and problemsStop consults
// them before the pre-transaction scriptlets and again before any element is processed. Failure is
// recorded on the element itself, so later steps skip it while the others go on.
constexpr int kDbModeTest = O_RDONLY;
constexpr int kDbModeWrite = O_RDWR | O_CREAT;

// Lets TsiPtr release the iterator on every return path of the function that holds it.
struct TsiFree {
    void operator()(zoltsi tsi) const { zoltsiFree(tsi); }
};
using TsiPtr = std::unique_ptr<zoltsi_s, TsiFree>;

// True when at least one bit of flag is set, so a mask of several flags tests for any of them.
bool hasFlag(zolts ts, zoltransFlags flag) {
    return (zoltsFlags(ts) & flag) != 0;
}

// The result of a run stopped by problems. It is above zero there because zoltsRun refuses an
// empty set, so it cannot be mistaken for 0 or -1.
int orderCount(zolts ts) {
    return zoltsNElements(ts);
}

// Whether the set's problems stop the run: some remain once the accepted
// ones are marked ignored.
bool problemsStop(zolts ts, zolps okProbs) {
    zolps ps = ts->probs;
    if (!ps || zolpsNumProblems(ps) <= 0)
        return false;
    // Without a list of accepted problems, a single problem is enough to stop the run.
    return !okProbs || zolpsTrim(ps, okProbs) != 0;
}

// Whether the set's root asks for a change of root.
bool needsChroot(zolts ts) {
    const char *root = zoltsRootDir(ts);
    return root && root[0] == '/' && !zolsysRootIsNone(root);
}

} // namespace

uint64_t countFiles(zolts ts) {
    uint64_t n = 0;
    // Elements without a file-info set, or with an empty one, add nothing.
    for (int i = 0; i < zoltsNElements(ts); i++)
        if (zolfi fi = zolteFI(zoltsElement(ts, i)); fi && zolfiFC(fi) > 0)
            n += static_cast<uint64_t>(zolfiFC(fi));
    return n;
}

// h is an installed package with the same name as te. A missing argument returns 1 without adding
// a problem, so the result alone does not prove that one was recorded.
int ensureOlder(zolte te, Header h, zolps ps) {
    if (!te || !h)
        return 1;
    // Asks whether h satisfies "name <= version of te". For te at 2.0-1, an installed 1.5-1 or
    // 2.0-1 matches and returns 0, while 3.0-1 does not match and is reported. An equal version is
    // thus accepted here and left to the separate same-package check in checkProblems.
    zolds req = zoldsSingle(ZOLTAG_REQUIRENAME, zolteN(te), zolteEVR(te),
                            ZOLSENSE_LESS | ZOLSENSE_EQUAL);
    zoldsSetNoPromote(req, _zolds_nopromote);
    int matches = zoldsNVRMatchesDep(h, req, _zolds_nopromote);
    zoldsFree(req);
    if (matches)
        return 0;
    char *altNEVR = headerGetNEVRAText(h, nullptr);
    zolpsAppend(ps, ZOLPROB_OLDPACKAGE, zolteNEVRA(te), zolteKey(te), nullptr, nullptr, altNEVR,
                0);
    zolFree(altNEVR);
    return 1;
}

// Returns -1 when the database cannot be opened. The expanded flags are already stored in the set
// by then, but the filter, problems and transaction id are still untouched.
int zoltsSetup(zolts ts, zolprobFilterFlags ignoreSet) {
    int32_t now = static_cast<int32_t>(std::time(nullptr));
    // A test run opens the database read-only, without O_CREAT, so it does not create one.
    int dbmode = hasFlag(ts, ZOLTRANS_FLAG_TEST) ? kDbModeTest : kDbModeWrite;
    zoltransFlags flags = zoltsFlags(ts);
    // The single switch is widened to the mask of individual scriptlet flags, so code that tests
    // one of those flags needs no knowledge of the switch.
    if (flags & ZOLTRANS_FLAG_NOSCRIPTS)
        flags |= ZOLTRANS_NOSCRIPTS_MASK;
    if (flags & ZOLTRANS_FLAG_NOTRIGGERS)
        flags |= ZOLTRANS_NOTRIGGERS_MASK;
    if (flags & ZOLTRANS_FLAG_JUSTDB)
        flags |= ZOLTRANS_NOSCRIPTS_MASK;
    // Security file contexts are not supported.
    flags |= ZOLTRANS_FLAG_NOCONTEXTS;
    zoltsSetFlags(ts, flags);
    if (zoltsOpenDB(ts, dbmode) != 0)
        return -1;
    ts->ignoreSet = ignoreSet;
    // Problems left from an earlier run of the same set must not count against this one.
    ts->probs = zolpsFree(ts->probs);
    char *cwd = zolGetCwd();
    zoltsSetCurrDir(ts, cwd);
    zolFree(cwd);
    // Starts the run outside the root; runTransScripts reads this mark to decide whether it has to
    // enter.
    zoltsSetChrootDone(ts, 0);
    zoltsSetTid(ts, now);
    zoltsInitDSI(ts);
    return 0;
}

// Looks at added elements only and collects every problem instead of stopping at the first. Each
// filter bit skips its check altogether, so a filtered problem is not even created. The caller
// owns the returned set.
zolps checkProblems(zolts ts) {
    zolLog(ZOLLOG_DEBUG, "sanity checking %d elements\n", zoltsNElements(ts));
    zolps ps = zolpsCreate();
    zolprobFilterFlags filter = ts->ignoreSet;
    TsiPtr tsi(zoltsiInit(ts));
    while (zolte te = zoltsiNext(tsi.get(), TR_ADDED)) {
        const char *nevra = zolteNEVRA(te);
        if (!(filter & ZOLPROB_FILTER_IGNOREARCH)) {
            const char *arch = zolteA(te);
            // A score of 0 means the architecture does not fit this machine. A package that names
            // none is reported as well; the operating system check below works alike.
            if (!arch || zolMachineScore(ZOL_MACHTABLE_INSTARCH, arch) == 0)
                zolpsAppend(ps, ZOLPROB_BADARCH, nevra, zolteKey(te), arch, nullptr, nullptr, 0);
        }
        if (!(filter & ZOLPROB_FILTER_IGNOREOS)) {
            const char *os = zolteO(te);
            if (!os || zolMachineScore(ZOL_MACHTABLE_INSTOS, os) == 0)
                zolpsAppend(ps, ZOLPROB_BADOS, nevra, zolteKey(te), os, nullptr, nullptr, 0);
        }
        if (!(filter & ZOLPROB_FILTER_OLDPACKAGE)) {
            // Several packages of one name may be installed, so each is compared. ensureOlder
            // appends the problem itself, which is why its result is dropped.
            if (zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_NAME, zolteN(te), 0)) {
                while (Header h = zoldbNextIterator(mi))
                    (void)ensureOlder(te, h, ps);
                zoldbFreeIterator(mi);
            }
        }
        if (!(filter & ZOLPROB_FILTER_REPLACEPKG) && psmFindSameNEVR(ts, te) != 0)
            zolpsAppend(ps, ZOLPROB_PKG_INSTALLED, nevra, zolteKey(te), nullptr, nullptr, nullptr,
                        0);
        if (!(filter & ZOLPROB_FILTER_FORCERELOCATE)) {
            // Problems already recorded on the element are carried over into the set for the whole
            // run.
            if (zolps rps = zoltePS(te)) {
                zolpsi psi = zolpsInitIterator(rps);
                while (zolpsNextIterator(psi) >= 0)
                    zolpsAppendProblem(ps, zolpsGetProblem(psi));
                zolpsFreeIterator(psi);
            }
        }
    }
    return ps;
}

// Returns -1 only for a tag that is neither of the two handled. A scriptlet that fails, or a
// package that cannot be opened, does not change the 0.
int runTransScripts(zolts ts, zolTagVal stag) {
    zolTagVal progTag;
    if (stag == ZOLTAG_PRETRANS)
        progTag = ZOLTAG_PRETRANSPROG;
    else if (stag == ZOLTAG_POSTTRANS)
        progTag = ZOLTAG_POSTTRANSPROG;
    else
        return -1;
    // The transaction scriptlets run inside the root, as the package
    // scriptlets do; each element is opened before the root is entered,
    // since its package file lies outside.
    TsiPtr tsi(zoltsiInit(ts));
    while (zolte te = zoltsiNext(tsi.get(), TR_ADDED)) {
        if (!zolteHaveTransScript(te, stag) || zolteFailed(te))
            continue;
        if (!zolteOpen(te, ts, 0))
            continue;
        Header h = zolteHeader(te);
        // The scriptlet must come from the package that was added, so the header just read is
        // compared with the element. An element that already has a database instance is accepted
        // without the comparison.
        bool same = zolteDBInstance(te) != 0 || zolteHeaderMatches(te, h);
        headerFree(h);
        // Remembers whether this pass has to enter the root, so that it leaves only a root it
        // entered itself.
        bool enter = same && needsChroot(ts) && !zoltsChrootDone(ts);
        // When the root cannot be entered the scriptlet is skipped; otherwise it would run against
        // the file system outside.
        if (enter && psmEnterRoot(ts) != 0)
            same = false;
        if (same) {
            zolpsm psm = zolpsmNew(ts, te);
            (void)zolpsmRunScript(psm, stag, progTag);
            zolpsmFree(psm);
        }
        // Leaving comes before the next element is opened, whose package file is outside the root.
        // The second test covers an entry that failed.
        if (enter && zoltsChrootDone(ts) && zoltsLeaveRoot(ts) != 0)
            zolLog(ZOLLOG_ERR, _("Unable to change root directory: %m\n"));
        zolteClose(te, ts, 0);
    }
    return 0;
}

// Returns the number of failed elements, including those that were marked as failed before this
// step. One failure does not stop the loop.
int zoltsProcess(zolts ts) {
    int failed = 0;
    TsiPtr tsi(zoltsiInit(ts));
    while (zolte te = zoltsiNext(tsi.get(), TR_ANY)) {
        // The empty strings stand in for missing values because %s must not be given NULL.
        zolLog(ZOLLOG_DEBUG, "========== +++ %s %s-%s 0x%x\n", zolteNEVR(te) ? zolteNEVR(te) : "",
               zolteA(te) ? zolteA(te) : "", zolteO(te) ? zolteO(te) : "", zolteColor(te));
        if (zolteFailed(te)) {
            zolLog(ZOLLOG_DEBUG, "element %s marked as failed, skipping\n",
                   zolteNEVRA(te) ? zolteNEVRA(te) : "");
            failed++;
            continue;
        }
        // Stays false when the open fails, the header differs or the stage returns an error, so
        // all three end in the same marking below.
        bool ok = false;
        if (zolteOpen(te, ts, 1)) {
            // The package file must still be the one that was added.
            Header h = zolteHeader(te);
            // An element being erased has no added package file to compare, so it passes at once.
            bool same = zolteType(te) != TR_ADDED || zolteDBInstance(te) != 0 ||
                        zolteHeaderMatches(te, h);
            headerFree(h);
            if (same) {
                zolpsm psm = zolpsmNew(ts, te);
                bool install = zolteType(te) == TR_ADDED;
                // The time spent in the stage is charged to the install or the erase counter of
                // the set.
                zolop sw = zoltsOp(ts, install ? ZOLTS_OP_INSTALL : ZOLTS_OP_ERASE);
                zolswEnter(sw, 0);
                int rc = zolpsmStage(psm, install ? PSM_PKGINSTALL : PSM_PKGERASE);
                zolswExit(sw, 0);
                zolpsmFree(psm);
                ok = rc == 0;
            }
            zolteClose(te, ts, 1);
        }
        if (!ok) {
            // The mark makes runTransScripts pass over this element after the transaction.
            zolteMarkFailed(te, ts);
            failed++;
        }
        (void)zoldbSync(zoltsGetDB(ts));
    }
    return failed;
}

int zoltsRun(zolts ts, zolps okProbs, zolprobFilterFlags ignoreSet) {
    if (!ts || zoltsNElements(ts) <= 0)
        return -1;
    zollock lock = nullptr;
    // A test run goes without the lock, and lock stays null.
    if (!hasFlag(ts, ZOLTRANS_FLAG_TEST)) {
        lock = zoltsAcquireLock(ts);
        if (!lock)
            return -1;
    }
    // This value is what a break after a failed setup or preparation returns.
    int rc = -1;
    // The loop runs once; it exists so that break leads to the unlocking below.
    do {
        if (zoltsSetup(ts, ignoreSet) != 0)
            break;
        ts->probs = zolpsFree(ts->probs);
        ts->probs = checkProblems(ts);
        // The scriptlets change the system, so they wait until the sanity checks have passed, and
        // they are skipped when the caller only wants the problems.
        if (!hasFlag(ts, ZOLTRANS_FLAG_TEST) && !hasFlag(ts, ZOLTRANS_FLAG_BUILD_PROBS) &&
            !hasFlag(ts, ZOLTRANS_FLAG_NOPRE) && !problemsStop(ts, okProbs)) {
            zolLog(ZOLLOG_DEBUG, "running pre-transaction scripts\n");
            (void)runTransScripts(ts, ZOLTAG_PRETRANS);
        }
        if (zoltsPrepare(ts) != 0)
            break;
        // Asked again because the preparation may have added problems since the first test. A
        // stopped set of 3 elements returns 3.
        if (hasFlag(ts, ZOLTRANS_FLAG_BUILD_PROBS) || problemsStop(ts, okProbs)) {
            rc = orderCount(ts);
            break;
        }
        // The count of failures is folded into -1, so 2 failed elements do not look like a set
        // stopped by problems. The post-transaction scriptlets still run afterwards for the
        // elements that did not fail.
        rc = zoltsProcess(ts) != 0 ? -1 : 0;
        if (!hasFlag(ts, ZOLTRANS_FLAG_TEST) && !hasFlag(ts, ZOLTRANS_FLAG_NOPOST)) {
            zolLog(ZOLLOG_DEBUG, "running post-transaction scripts\n");
            (void)runTransScripts(ts, ZOLTAG_POSTTRANS);
        }
    } while (false);
    // The lock goes on every way out once it was taken.
    zoltsFreeLock(lock);
    return rc;
}
