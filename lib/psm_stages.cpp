// The stages of one install or erase: init, pre, process, post and fini,
// with the database update and the change of root they use.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/cpio.h"
#include "lib/fsm.h"
#include "lib/psm_internal.h"
#include "lib/script.h"
#include "lib/zoldb.h"
#include "lib/zolfi.h"
#include "lib/zolts_root.h"
#include "platform/zolsys.h"
#include "platform/zolsys_script.h"

namespace {

// Takes one package through its install or erase in fixed stages that share a single zolpsm and
// are reached through zolpsmNext. psmInstallErase runs init, pre, process and post until one
// fails, then runs fini in either case. Init counts installed copies and notes a record to be
// replaced, pre enters the root and runs scripts and triggers, process handles the files, and post
// updates the database, runs the later scripts and leaves the root. Stages pass details to
// sub-stages through fields such as scriptTag and sense, which must be set before the call. An
// early return can leave the root changed, which fini undoes.
constexpr uint64_t kNoFilesProgress = 100; // progress total of a package without files

bool hasFlag(zolpsm psm, zoltransFlags flag) {
    return (zoltsFlags(psm->ts) & flag) != 0;
}

// The PSM_NOTIFY step receives nothing but the psm, so the event and its numbers travel in these
// fields. The result is dropped, so a notification cannot fail the stage that sends it.
void notify(zolpsm psm, zolCallbackType what, uint64_t amount, uint64_t total) {
    psm->what = what;
    psm->amount = amount;
    psm->total = total;
    (void)zolpsmNext(psm, PSM_NOTIFY);
}

// Null and the empty string compare as equal here; a caller that must tell them apart has to test
// for null itself.
bool sameText(const char *a, const char *b) {
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

} // namespace

// Returns the database record of an installed package with the same name, epoch, version and
// release, or 0 when there is none. The first match ends the search.
uint32_t psmFindSameNEVR(zolts ts, zolte te) {
    zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_NAME, zolteN(te), 0);
    if (!mi)
        return 0;
    uint32_t rec = 0;
    bool colored = zoltsColor(ts) != 0;
    while (Header h = zoldbNextIterator(mi)) {
        char *epoch = headerHasTag(h, ZOLTAG_EPOCH) ? headerGetAsString(h, ZOLTAG_EPOCH) : nullptr;
        // The null test comes first because sameText cannot tell a missing epoch from an empty
        // one. A package without an epoch therefore does not match one whose epoch is 0, even if
        // version and release agree.
        bool same = (epoch == nullptr) == (zolteE(te) == nullptr) && sameText(epoch, zolteE(te)) &&
                    sameText(headerGetString(h, ZOLTAG_VERSION), zolteV(te)) &&
                    sameText(headerGetString(h, ZOLTAG_RELEASE), zolteR(te));
        zolFree(epoch);
        // With a transaction color set, packages that differ only in architecture or OS can be
        // installed side by side, so both must agree before the record counts as the same package.
        if (same && colored)
            same = sameText(headerGetString(h, ZOLTAG_ARCH), zolteA(te)) &&
                   sameText(headerGetString(h, ZOLTAG_OS), zolteO(te));
        if (same) {
            rec = zoldbGetIteratorOffset(mi);
            break;
        }
    }
    zoldbFreeIterator(mi);
    return rec;
}

namespace {

// The directory whose file system receives the package's files.
const char *filesRoot(zolts ts) {
    const char *root = zoltsRootDir(ts);
    // Once the root has been changed, the path from zoltsRootDir no longer leads to the same
    // directory from inside, so a fixed path is used. The same path serves when no separate root
    // is set.
    if (zoltsChrootDone(ts) || zolsysRootIsNone(root))
        return "/@unixroot";
    return root;
}

} // namespace

int psmInstallErase(zolpsm psm, zolpsmStageCode goal) {
    psm->goal = goal;
    psm->stepName = pkgStageString(goal);
    // Each stage runs only if the ones before it returned 0, and the first failure is what the
    // caller gets. The result of fini is ignored so that it cannot hide that failure.
    int rc = zolpsmNext(psm, PSM_INIT);
    if (rc == 0)
        rc = zolpsmNext(psm, PSM_PRE);
    if (rc == 0)
        rc = zolpsmNext(psm, PSM_PROCESS);
    if (rc == 0)
        rc = zolpsmNext(psm, PSM_POST);
    (void)zolpsmNext(psm, PSM_FINI);
    return rc;
}

// Works out the count passed to scripts and, for an install, prepares the archive paths. Nothing
// is changed on disk or in the database here, and the stage runs in test mode too.
int psmInit(zolpsm psm) {
    zolte te = psm->te;
    int fc = psm->fi ? zolfiFC(psm->fi) : 0;
    zolLog(ZOLLOG_DEBUG, "%s: %s has %d files, test = %d\n", psm->stepName ? psm->stepName : "",
           zolteNEVR(te) ? zolteNEVR(te) : "", fc, hasFlag(psm, ZOLTRANS_FLAG_TEST) ? 1 : 0);
    int n = zoldbCountPackages(zoltsGetDB(psm->ts), zolteN(te) ? zolteN(te) : "");
    if (n < 0)
        return ZOLSCRIPT_FAILED;
    psm->npkgs_installed = n;
    if (psm->goal == PSM_PKGINSTALL) {
        // The argument is the number of copies there will be afterwards. Upgrading a single
        // installed copy gives 1 + 1 = 2 for the new package; erasing the old one, once both are
        // recorded, gives 2 - 1 = 1. Erasing the last copy gives 0.
        psm->scriptArg = n + 1;
        // Remembers the record that psmPost removes after the new one has been added.
        if (uint32_t rec = psmFindSameNEVR(psm->ts, te))
            zolteSetDBInstance(te, rec);
        if (!hasFlag(psm, ZOLTRANS_FLAG_JUSTDB) && fc > 0) {
            Header h = zolteHeader(te);
            if (!h)
                return ZOLSCRIPT_FAILED;
            const char *prefix = headerGetString(h, ZOLTAG_DEFAULTPREFIX);
            // The extra 1 covers a slash: a prefix of /usr gives 4 + 1 = 5, which takes in the
            // slash after it, and without a prefix the 1 covers just the leading slash.
            zolfiSetStripLen(psm->fi, prefix ? static_cast<int>(std::strlen(prefix)) + 1 : 1);
            int rc = zolfiBuildArchivePaths(psm->fi, h);
            headerFree(h);
            if (rc != 0)
                return ZOLSCRIPT_FAILED;
        }
    } else if (psm->goal == PSM_PKGERASE) {
        psm->scriptArg = n - 1;
    }
    return 0;
}

int psmPre(zolpsm psm) {
    if (hasFlag(psm, ZOLTRANS_FLAG_TEST))
        return 0;
    // The root is changed before any script or trigger runs, and stays changed through process and
    // post.
    int rc = zolpsmNext(psm, PSM_CHROOT_IN);
    if (rc != 0)
        return rc;
    if (psm->goal == PSM_PKGINSTALL) {
        psm->scriptTag = ZOLTAG_PREIN;
        psm->progTag = ZOLTAG_PREINPROG;
        psm->sense = ZOLSENSE_TRIGGERPREIN;
        psm->countCorrection = 0;
        if (!hasFlag(psm, ZOLTRANS_FLAG_NOTRIGGERPREIN)) {
            // An install runs PSM_TRIGGERS before PSM_IMMED_TRIGGERS, while the erase branch below
            // runs them the other way round. A failure in either stops the package before its own
            // script.
            if ((rc = zolpsmNext(psm, PSM_TRIGGERS)) != 0)
                return rc;
            if ((rc = zolpsmNext(psm, PSM_IMMED_TRIGGERS)) != 0)
                return rc;
        }
        if (!hasFlag(psm, ZOLTRANS_FLAG_NOPRE)) {
            rc = zolpsmNext(psm, PSM_SCRIPT);
            if (rc != 0) {
                zolLog(ZOLLOG_ERR, _("%s: %s scriptlet failed (%d), skipping %s\n"),
                       psm->stepName ? psm->stepName : "", scriptTagName(psm->scriptTag), rc,
                       zolteNEVR(psm->te) ? zolteNEVR(psm->te) : "");
                return rc;
            }
        }
    } else if (psm->goal == PSM_PKGERASE) {
        psm->scriptTag = ZOLTAG_PREUN;
        psm->progTag = ZOLTAG_PREUNPROG;
        psm->sense = ZOLSENSE_TRIGGERUN;
        // The package being erased is still in the database while its triggers run, so the
        // correction of -1 takes it out of the count.
        psm->countCorrection = -1;
        if (!hasFlag(psm, ZOLTRANS_FLAG_NOTRIGGERUN)) {
            if ((rc = zolpsmNext(psm, PSM_IMMED_TRIGGERS)) != 0)
                return rc;
            if ((rc = zolpsmNext(psm, PSM_TRIGGERS)) != 0)
                return rc;
        }
        if (!hasFlag(psm, ZOLTRANS_FLAG_NOPREUN))
            rc = zolpsmNext(psm, PSM_SCRIPT);
    }
    return rc;
}

namespace {

int processInstall(zolpsm psm) {
    int fc = psm->fi ? zolfiFC(psm->fi) : 0;
    // A package without files still sends a start and a full progress event, 0 and then 100 of
    // 100, so that listeners see it begin and finish.
    if (fc <= 0) {
        notify(psm, ZOLCALLBACK_INST_START, 0, kNoFilesProgress);
        notify(psm, ZOLCALLBACK_INST_PROGRESS, kNoFilesProgress, kNoFilesProgress);
        return 0;
    }
    (void)zolpsmNext(psm, PSM_ZOLIO_FLAGS);
    FD_t pkgfd = zolteFd(psm->te);
    if (!pkgfd)
        return ZOLSCRIPT_FAILED;
    // The payload is read through a descriptor of its own, which shares
    // the package file's position right after the header.
    FD_t dup = fdDup(Fileno(pkgfd));
    // This open needs payloadMode, so the PSM_ZOLIO_FLAGS step has to come first. Once it
    // succeeds, closing cfd is enough; dup is closed separately only when the open fails.
    FD_t cfd = dup ? Fdopen(dup, psm->payloadMode.c_str()) : nullptr;
    if (!cfd) {
        if (dup)
            Fclose(dup);
        return ZOLSCRIPT_FAILED;
    }
    FSM_t fsm = zolfiFSM(psm->fi);
    psm->failedFile = static_cast<char *>(zolFree(psm->failedFile));
    int rc = fsmSetup(fsm, FSM_PKGINSTALL, psm->ts, psm->te, psm->fi, cfd, nullptr,
                      &psm->failedFile);
    zolswAdd(zoltsOp(psm->ts, ZOLTS_OP_UNCOMPRESS), fdOpStats(cfd, FDSTAT_READ));
    zolswAdd(zoltsOp(psm->ts, ZOLTS_OP_DIGEST), fdOpStats(cfd, FDSTAT_DIGEST));
    // Teardown runs even after a failed setup, and its own error counts only if setup succeeded.
    // The statistics above are read from cfd while it is still open.
    int trc = fsmTeardown(fsm);
    if (rc == 0)
        rc = trc;
    // Fclose can change errno, so the value left by the file work is put back after it.
    int saved = errno;
    Fclose(cfd);
    errno = saved;
    if (rc == 0)
        rc = zolpsmNext(psm, PSM_COMMIT);
    uint64_t size = zolfiArchiveSize(psm->fi);
    // The final event reports size of size; an archive size of 0 is replaced by 100 so that the
    // total is never zero. It is sent on failure as well, ahead of the unpack error event.
    if (size == 0)
        size = kNoFilesProgress;
    notify(psm, ZOLCALLBACK_INST_PROGRESS, size, size);
    if (rc != 0) {
        bool named = psm->failedFile && *psm->failedFile;
        zolLog(ZOLLOG_ERR, _("unpacking of archive failed%s%s: %s\n"), named ? _(" on file ") : "",
               named ? psm->failedFile : "", cpioStrerror(rc));
        notify(psm, ZOLCALLBACK_UNPACK_ERROR, 0, 0);
        return ZOLSCRIPT_FAILED;
    }
    return 0;
}

int processErase(zolpsm psm) {
    int fc = psm->fi ? zolfiFC(psm->fi) : 0;
    if (fc <= 0) {
        notify(psm, ZOLCALLBACK_UNINST_START, 0, kNoFilesProgress);
        notify(psm, ZOLCALLBACK_UNINST_STOP, 0, kNoFilesProgress);
        return 0;
    }
    uint64_t n = static_cast<uint64_t>(fc);
    notify(psm, ZOLCALLBACK_UNINST_START, n, n);
    FSM_t fsm = zolfiFSM(psm->fi);
    psm->failedFile = static_cast<char *>(zolFree(psm->failedFile));
    int rc = fsmSetup(fsm, FSM_PKGERASE, psm->ts, psm->te, psm->fi, nullptr, nullptr,
                      &psm->failedFile);
    int trc = fsmTeardown(fsm);
    // The stop event below is sent whether or not the erase succeeded, and the first error is the
    // one returned.
    if (rc == 0)
        rc = trc;
    notify(psm, ZOLCALLBACK_UNINST_STOP, 0, n);
    return rc;
}

} // namespace

int psmProcess(zolpsm psm) {
    if (hasFlag(psm, ZOLTRANS_FLAG_TEST))
        return 0;
    if (psm->goal == PSM_PKGINSTALL) {
        if (hasFlag(psm, ZOLTRANS_FLAG_JUSTDB))
            return 0;
        return processInstall(psm);
    }
    if (psm->goal == PSM_PKGERASE) {
        // Either flag leaves the files of an erased package in place. For an install only
        // ZOLTRANS_FLAG_JUSTDB skips the file work.
        if (hasFlag(psm, ZOLTRANS_FLAG_JUSTDB) || hasFlag(psm, ZOLTRANS_FLAG_APPLYONLY))
            return 0;
        return processErase(psm);
    }
    return 0;
}

int psmCommit(zolpsm psm) {
    // Without ZOLTRANS_FLAG_PKGCOMMIT this step does nothing and reports success. processInstall
    // asks for it only after the payload has unpacked without error.
    if (!hasFlag(psm, ZOLTRANS_FLAG_PKGCOMMIT) || hasFlag(psm, ZOLTRANS_FLAG_APPLYONLY))
        return 0;
    FSM_t fsm = zolfiFSM(psm->fi);
    int rc = fsmSetup(fsm, FSM_PKGCOMMIT, psm->ts, psm->te, psm->fi, nullptr, nullptr,
                      &psm->failedFile);
    int trc = fsmTeardown(fsm);
    return rc ? rc : trc;
}

int psmPost(zolpsm psm) {
    if (hasFlag(psm, ZOLTRANS_FLAG_TEST))
        return 0;
    int rc = 0;
    zolte te = psm->te;
    if (psm->goal == PSM_PKGINSTALL) {
        Header h = zolteHeader(te);
        if (!h)
            return ZOLSCRIPT_FAILED;
        zolfs fs = zolteGetFileStates(te);
        uint32_t fc = zolfsFC(fs);
        if (int8_t *states = zolfsGetStates(fs); states && fc > 0) {
            // The header is completed before PSM_ZOLDB_ADD stores it. Each tag is deleted before
            // it is put, so a value already in the header is replaced. Without states or files,
            // the header's own entry stays untouched.
            headerDel(h, ZOLTAG_FILESTATES);
            headerPutChar(h, ZOLTAG_FILESTATES, reinterpret_cast<const char *>(states), fc);
        }
        uint32_t now = static_cast<uint32_t>(std::time(nullptr));
        headerDel(h, ZOLTAG_INSTALLTIME);
        headerPutUint32(h, ZOLTAG_INSTALLTIME, &now, 1);
        uint32_t color = zoltsColor(psm->ts);
        headerDel(h, ZOLTAG_INSTALLCOLOR);
        headerPutUint32(h, ZOLTAG_INSTALLCOLOR, &color, 1);
        headerFree(h);

        // The files reach the disk before the database says they are
        // there; the new record is in before the one it replaces goes, so
        // a crash between the two leaves the package recorded.
        (void)zolsysSyncfs(filesRoot(psm->ts));
        // This must be read before the add, because psmDbAdd overwrites the element's instance. If
        // the old record is 12 and the new one becomes 40, 12 is kept here for the removal. With
        // ZOLTRANS_FLAG_APPLYONLY the value is 0 and no record is removed.
        uint32_t replaced = hasFlag(psm, ZOLTRANS_FLAG_APPLYONLY) ? 0 : zolteDBInstance(te);
        if ((rc = zolpsmNext(psm, PSM_ZOLDB_ADD)) != 0)
            return rc;
        if (replaced && (rc = psmDbRemove(psm, replaced)) != 0)
            return rc;

        psm->scriptTag = ZOLTAG_POSTIN;
        psm->progTag = ZOLTAG_POSTINPROG;
        psm->sense = ZOLSENSE_TRIGGERIN;
        psm->countCorrection = 0;
        // The package is already recorded when its script runs, so a failing script or trigger is
        // reported but does not take the record back.
        if (!hasFlag(psm, ZOLTRANS_FLAG_NOPOST) && (rc = zolpsmNext(psm, PSM_SCRIPT)) != 0)
            return rc;
        if (!hasFlag(psm, ZOLTRANS_FLAG_NOTRIGGERIN)) {
            if ((rc = zolpsmNext(psm, PSM_TRIGGERS)) != 0)
                return rc;
            if ((rc = zolpsmNext(psm, PSM_IMMED_TRIGGERS)) != 0)
                return rc;
        }
        if (!hasFlag(psm, ZOLTRANS_FLAG_APPLYONLY))
            rc = markReplacedFiles(psm);
        // The root is left even when marking the replaced files failed; that earlier error takes
        // precedence in the result.
        int crc = zolpsmNext(psm, PSM_CHROOT_OUT);
        return rc ? rc : crc;
    }
    if (psm->goal == PSM_PKGERASE) {
        psm->scriptTag = ZOLTAG_POSTUN;
        psm->progTag = ZOLTAG_POSTUNPROG;
        psm->sense = ZOLSENSE_TRIGGERPOSTUN;
        psm->countCorrection = -1;
        if (!hasFlag(psm, ZOLTRANS_FLAG_NOPOSTUN) && (rc = zolpsmNext(psm, PSM_SCRIPT)) != 0)
            return rc;
        if (!hasFlag(psm, ZOLTRANS_FLAG_NOTRIGGERPOSTUN) &&
            (rc = zolpsmNext(psm, PSM_TRIGGERS)) != 0)
            return rc;
        // The record goes only after the script and triggers have succeeded; if one fails, the
        // return above leaves it in the database.
        if (!hasFlag(psm, ZOLTRANS_FLAG_APPLYONLY))
            rc = zolpsmNext(psm, PSM_ZOLDB_REMOVE);
        int crc = zolpsmNext(psm, PSM_CHROOT_OUT);
        return rc ? rc : crc;
    }
    return 0;
}

int psmFini(zolpsm psm) {
    (void)zolpsmNext(psm, PSM_CHROOT_OUT);
    // An erase needs its header up to the last script, so the element lets go of it only here.
    if (psm->goal == PSM_PKGERASE)
        zolteSetHeader(psm->te, nullptr);
    psm->failedFile = static_cast<char *>(zolFree(psm->failedFile));
    return 0;
}

int psmChrootIn(zolpsm psm) {
    const char *root = zoltsRootDir(psm->ts);
    // Does nothing without a separate root or when the root has already been changed. In those
    // cases psm->chrootDone stays as it was, so psmChrootOut undoes only a change made through
    // this psm.
    if (!root || zolsysRootIsNone(root) || zoltsChrootDone(psm->ts) || psm->chrootDone)
        return 0;
    if (psmEnterRoot(psm->ts) != 0)
        return -1;
    psm->chrootDone = 1;
    return 0;
}

int psmChrootOut(zolpsm psm) {
    if (!psm->chrootDone)
        return 0;
    int rc = zoltsLeaveRoot(psm->ts);
    if (rc != 0)
        zolLog(ZOLLOG_ERR, _("Unable to change root directory: %m\n"));
    // Cleared even when leaving failed, so the repeated call from psmFini returns 0 at once.
    psm->chrootDone = 0;
    return rc;
}

int psmDbAdd(zolpsm psm) {
    if (hasFlag(psm, ZOLTRANS_FLAG_TEST))
        return 0;
    Header h = zolteHeader(psm->te);
    if (!h)
        return ZOLSCRIPT_FAILED;
    zolop sw = zoltsOp(psm->ts, ZOLTS_OP_DBADD);
    zolswEnter(sw, 0);
    // ZOLVSF_NOHDRCHK turns off the header check by passing no callback.
    zoldbHeaderCheckFn check = (zoltsVSFlags(psm->ts) & ZOLVSF_NOHDRCHK) ? nullptr
                                                                          : headerCheckCallback;
    int rc = zoldbAdd(zoltsGetDB(psm->ts), zoltsTid(psm->ts), h, psm->ts, check);
    zolswExit(sw, 0);
    // The element takes over the new record number only if the add succeeded, and it is read
    // before headerFree releases this reference.
    if (rc == 0)
        zolteSetDBInstance(psm->te, headerGetInstance(h));
    headerFree(h);
    return rc;
}

int psmDbRemove(zolpsm psm, uint32_t rec) {
    if (hasFlag(psm, ZOLTRANS_FLAG_TEST))
        return 0;
    zolop sw = zoltsOp(psm->ts, ZOLTS_OP_DBREMOVE);
    zolswEnter(sw, 0);
    int rc = zoldbRemove(zoltsGetDB(psm->ts), zoltsTid(psm->ts), rec);
    zolswExit(sw, 0);
    // When a replaced record is removed after the add, the element already carries the new number,
    // so the two differ and it is kept. Only removing the element's own record resets it to 0.
    if (rc == 0 && zolteDBInstance(psm->te) == rec)
        zolteSetDBInstance(psm->te, 0);
    return rc;
}
