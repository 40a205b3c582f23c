// The file state machine's run: setup and teardown, the goal loops and the
// one dispatch routine that traces every stage.
#include "lib/fsm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/fsm_internal.h"
#include "platform/zolsys.h"

// Runs the files of one package through a goal: install, erase or commit. fsmSetup takes
// references, opens the root tree and passes the create stage and then the goal to fsmStage; the
// goal's loop steps from file to file with fsmNext, which comes back to fsmStage for each step.
// The stages share the fsm_s object, whose rc carries the outcome to fsmTeardown. Once setup has
// taken its references a teardown has to follow, also after a failure, since it gives back the
// references, streams and tree.
int _fsm_debug = 0;
int _fsm_threads = 0;

namespace {

constexpr const char kLabelPersist[] = "persist (fsm) at: fsm:536";
constexpr const char kLabelUnpersist[] = "persist (fsm) at: fsm:585";
constexpr const char kLabelIterTs[] = "mapIterator at: fsm:162";
constexpr const char kLabelIterFi[] = "mapIterator at: fsm:164";
// At most about this many progress events per package.
constexpr uint64_t kProgressEvents = 512;

// te is only borrowed, so it is cleared without a release. Nulling the handles makes a second call
// harmless, which happens when fsmFree follows fsmTeardown.
void freeIterator(FSM_t fsm) {
    // The release calls hand back a handle that others still hold.
    if (fsm->ts)
        (void)zoltsUnlink(fsm->ts, kLabelIterTs);
    if (fsm->fi)
        (void)zolfiUnlink(fsm->fi, kLabelIterFi);
    fsm->ts = nullptr;
    fsm->fi = nullptr;
    fsm->te = nullptr;
}

void releaseFsm(void *p) { fsmFree(static_cast<FSM_t>(p)); }

// Main-stage trace line.
void traceMain(FSM_t fsm, fileStage stage) {
    zolLog(ZOLLOG_DEBUG, "%-8s  %06o%3d (%4d,%4d)%10d %s %s\n", fileStageString(stage),
           (unsigned)fsm->st.st_mode, (int)fsm->st.st_nlink, (int)fsm->st.st_uid,
           (int)fsm->st.st_gid, (int)fsm->st.st_size, fsm->hasPath ? fsm->path.c_str() : "",
           fileActionString(fsm->action));
}

void traceInternal(FSM_t fsm, fileStage stage) {
    zolLog(ZOLLOG_DEBUG, " %8s %06o%3d (%4d,%4d)%10d %s %s\n", fileStageString(stage),
           (unsigned)fsm->st.st_mode, (int)fsm->st.st_nlink, (int)fsm->st.st_uid,
           (int)fsm->st.st_gid, (int)fsm->st.st_size, fsm->hasPath ? fsm->path.c_str() : "",
           fileActionString(fsm->action));
}

// Takes payload entries one at a time through INIT, PROCESS, NOTIFY and FINI until INIT reports
// the trailer, which is the normal end. The run then still fails if a hard-link set is incomplete
// or a listed file never came.
int installLoop(FSM_t fsm) {
    int rc;
    for (;;) {
        rc = fsmNext(fsm, FSM_INIT);
        if (rc == CPIOERR_HDR_TRAILER) {
            rc = 0;
            break;
        }
        if (rc) {
            // Set before UNDO so that the undo stage can see it. The result of UNDO is dropped,
            // and the caller gets the error that led to it.
            fsm->postpone = true;
            (void)fsmNext(fsm, FSM_UNDO);
            return rc;
        }
        rc = fsmNext(fsm, FSM_PROCESS);
        if (rc) {
            (void)fsmNext(fsm, FSM_UNDO);
            return rc;
        }
        (void)fsmNext(fsm, FSM_NOTIFY);
        rc = fsmNext(fsm, FSM_FINI);
        if (rc)
            return rc;
    }
    // A link set whose data never came is missing links, whether the
    // renames happen now or in the package-commit pass.
    for (auto &li : fsm->links) {
        int f = fsmPendingLinkMember(fsm, li.get());
        if (f < 0)
            continue;
        // Making the member current lets MAP work out its path, which is then reported as the
        // failed file.
        fsm->ix = f;
        (void)fsmStage(fsm, FSM_MAP);
        fsmSetFailedFile(fsm, fsm->hasPath ? fsm->path : std::string());
        return CPIOERR_MISSING_HARDLINK;
    }
    // Every file the header lists must have come with the payload.
    int fc = zolfiFC(fsm->fi);
    for (int i = 0; i < fc; i++) {
        // Ghost files are listed by the package but carry no payload, so their absence is
        // expected.
        if (fsm->seen[i] || (zolfiFFlagsIndex(fsm->fi, i) & ZOLFILE_GHOST))
            continue;
        const char *fn = zolfiFNIndex(fsm->fi, i);
        fsmSetFailedFile(fsm, fn ? fn : "");
        return CPIOERR_INTERNAL;
    }
    // The last progress event reaches the end of the archive.
    fsm->notifyStep = 0;
    (void)fsmStage(fsm, FSM_NOTIFY);
    return 0;
}

// There is no payload to read, so a file needs only INIT and FINI; the first error ends the loop
// without an UNDO.
int eraseOrCommitLoop(FSM_t fsm) {
    int rc;
    for (;;) {
        rc = fsmNext(fsm, FSM_INIT);
        if (rc == CPIOERR_HDR_TRAILER)
            return 0;
        if (rc)
            return rc;
        rc = fsmNext(fsm, FSM_FINI);
        if (rc)
            return rc;
    }
}

int createStage(FSM_t fsm) {
    zoltransFlags tflags = zoltsFlags(fsm->ts);
    // False only when the transaction asks for a package-commit pass and this run is not that
    // pass: with the flag an install yields false and the commit pass true, and without it every
    // goal yields true.
    fsm->commitNow = !((tflags & ZOLTRANS_FLAG_PKGCOMMIT) && fsm->goal != FSM_PKGCOMMIT);
    fsm->path.clear();
    fsm->hasPath = false;
    fsm->opath.clear();
    fsm->ldn.clear();
    fsm->rdbuf.clear();
    fsm->wrbuf.clear();
    // Only an install gets data buffers; other goals keep them empty, with both sizes 0.
    if (fsm->goal == FSM_PKGINSTALL) {
        fsm->rdbuf.assign(FSM_BUFFER_SIZE, '\0');
        fsm->wrbuf.assign(FSM_BUFFER_SIZE, '\0');
    }
    fsm->rdsize = fsm->rdbuf.size();
    fsm->wrsize = fsm->wrbuf.size();
    fsm->mkdirsDone = false;
    fsm->ix = -1;
    fsm->links.clear();
    fsm->linkByInode.clear();
    fsm->li = nullptr;
    errno = 0;
    // The directories are made before the first file; mkdirsDone stays false if that fails, and
    // the error keeps fsmSetup from starting the goal.
    if (fsm->goal == FSM_PKGINSTALL) {
        int rc = fsmStage(fsm, FSM_MKDIRS);
        if (rc == 0)
            fsm->mkdirsDone = true;
        return rc;
    }
    return 0;
}

} // namespace

FSM_t fsmNew(uint32_t mapFlags) {
    auto fsm = std::make_unique<fsm_s>();
    fsm->mapFlags = mapFlags;
    fsmClearStat(&fsm->st);
    fsmClearStat(&fsm->ost);
    return fsm.release();
}

// Releases whatever a teardown did not, without running the destroy stage or its checks. Takes
// null.
FSM_t fsmFree(FSM_t fsm) {
    if (!fsm)
        return nullptr;
    std::unique_ptr<fsm_s> owner(fsm);
    if (fsm->rfd)
        Fclose(fsm->rfd);
    if (fsm->wfd)
        Fclose(fsm->wfd);
    if (fsm->cfd)
        fdFree(fsm->cfd, kLabelUnpersist);
    freeIterator(fsm);
    zolsysTreeClose(fsm->tree);
    return nullptr;
}

// Creates the machine on first use and stores it in fi along with its release function, so later
// calls get the same one and callers must not free it.
FSM_t zolfiFSM(zolfi fi) {
    if (!fi)
        return nullptr;
    FSM_t fsm = static_cast<FSM_t>(zolfiFSMData(fi));
    if (!fsm) {
        fsm = fsmNew(zolfiMapFlags(fi));
        zolfiSetFSMData(fi, fsm, releaseFsm);
    }
    return fsm;
}

int fsmSetup(FSM_t fsm, fileStage goal, zolts ts, zolte te, zolfi fi, FD_t cfd,
             uint64_t *archiveSize, char **failedFile) {
    // Both early returns come before a reference is taken, so they leave fsm as it was.
    if (!fsm || !ts || !fi)
        return CPIOERR_INTERNAL;
    if (goal == FSM_PKGINSTALL && !cfd)
        return CPIOERR_INTERNAL;
    fsm->goal = goal;
    fsm->stage = fsm->nextStage = FSM_UNKNOWN;
    if (cfd)
        fsm->cfd = fdLink(cfd, kLabelPersist);
    fsm->archivePos = 0;

    fsm->ts = zoltsLink(ts, kLabelIterTs);
    fsm->te = te;
    fsm->fi = zolfiLink(fi, kLabelIterFi);
    fsm->reverse = te && zolteType(te) == TR_REMOVED;
    // Starts one place outside the list, so that a first step of one lands on an end: with 5 files
    // a removal starts at 5 and goes down from 4, while other runs start at -1 and go up from 0.
    fsm->iterIx = fsm->reverse ? zolfiFC(fi) : -1;
    fsm->digestAlgo = zolfiDigestAlgo(fi);
    fsm->seen.assign(static_cast<size_t>(zolfiFC(fi) > 0 ? zolfiFC(fi) : 0), 0);
    fsm->leftoversScanned.clear();
    fsm->parentsMade.clear();
    fsm->basesByDir.clear();

    // The root the run's paths are resolved below: after a change of root
    // (or with none asked for) that is "/".
    const char *root = zoltsRootDir(ts);
    if (zoltsChrootDone(ts) || zolsysRootIsNone(root))
        root = "/";
    fsm->tree = zolsysTreeClose(fsm->tree);
    fsm->tree = zolsysTreeOpen(root);
    if (!fsm->tree) {
        // The stored error makes fsmTeardown skip the destroy stage and return it.
        fsm->rc = CPIOERR_OPEN_FAILED;
        return fsm->rc;
    }

    fsm->archiveSize = archiveSize;
    fsm->failedFile = failedFile;
    if (failedFile)
        *failedFile = nullptr;
    uint64_t total = zolfiArchiveSize(fi);
    // Bytes between progress events: an archive of 1048576 bytes gives a step of 2048, and one
    // below 512 bytes gives 0.
    fsm->notifyStep = total / kProgressEvents;
    if (goal == FSM_PKGINSTALL) {
        fsm->lastReported = 0;
        (void)zoltsNotify(ts, te, ZOLCALLBACK_INST_START, 0, total);
    }

    // Files are written under ";" and the transaction id, and the commit
    // pass finds them there; a crash leaves no half-written file under a
    // real name. A set without an id (-1) still writes under a suffix:
    // written straight to its name, a new file would replace the old one
    // that a save or backup is about to move aside.
    fsm->tempSuffix[0] = '\0';
    int32_t tid = zoltsTid(ts);
    // The id prints as eight hex digits: 42 gives ";0000002a" and -1 gives ";ffffffff". Other
    // goals keep the empty suffix.
    if (goal == FSM_PKGINSTALL || goal == FSM_PKGCOMMIT)
        std::snprintf(fsm->tempSuffix, sizeof fsm->tempSuffix, ";%08x", (unsigned)tid);

    fsm->rc = 0;
    int ec = fsmStage(fsm, FSM_CREATE);
    // A directory that could not be made would fail every file below it.
    int rc = ec ? ec : fsmStage(fsm, goal);
    fsm->rc = rc;
    if (rc == 0 && archiveSize)
        *archiveSize = fsm->archivePos;
    return rc;
}

int fsmTeardown(FSM_t fsm) {
    if (!fsm)
        return CPIOERR_INTERNAL;
    // An earlier error is kept and skips the destroy stage. Otherwise that stage runs first, while
    // links and buffers are still there to look at.
    int rc = fsm->rc;
    if (rc == 0)
        rc = fsmStage(fsm, FSM_DESTROY);
    // What a failed run leaves behind is dropped without its checks.
    fsm->links.clear();
    fsm->linkByInode.clear();
    fsm->li = nullptr;
    fsm->rdbuf.clear();
    fsm->wrbuf.clear();
    fsm->path.clear();
    fsm->hasPath = false;
    // Cleared after closing so that fsmFree does not close the stream again.
    if (fsm->rfd)
        fsm->rfd = (Fclose(fsm->rfd), nullptr);
    if (fsm->wfd)
        fsm->wfd = (Fclose(fsm->wfd), nullptr);
    freeIterator(fsm);
    if (fsm->cfd)
        (void)fdFree(fsm->cfd, kLabelUnpersist);
    fsm->cfd = nullptr;
    fsm->failedFile = nullptr;
    fsm->archiveSize = nullptr;
    fsm->tree = zolsysTreeClose(fsm->tree);
    fsm->rc = rc;
    return rc;
}

int fsmNext(FSM_t fsm, fileStage nstage) {
    fsm->nextStage = nstage;
    if (_fsm_threads) {
        int rc = 0;
        // The thread is joined at once, so stages never run side by side and the shared state
        // needs no lock; this also makes it valid to capture locals by reference.
        std::thread t([&]() { rc = fsmStage(fsm, nstage); });
        t.join();
        return rc;
    }
    return fsmStage(fsm, nstage);
}

// Stages without FSM_INTERNAL are recorded in stage and rc. Internal ones only return their
// result, so a caller may ignore it without marking the run as failed.
int fsmStage(FSM_t fsm, fileStage stage) {
    if (!(stage & FSM_INTERNAL)) {
        // Stages flagged FSM_MAIN are traced only when debugging; the remaining ones, unless dead,
        // are traced on every run.
        if (!(stage & FSM_DEAD) && (!(stage & FSM_MAIN) || _fsm_debug))
            traceMain(fsm, stage);
        fsm->stage = stage;
    } else if (!(stage & (FSM_SYSCALL | FSM_DEAD)) && _fsm_debug) {
        traceInternal(fsm, stage);
    }

    int rc = 0;
    switch (stage) {
    case FSM_UNKNOWN:
    case FSM_PRE:
    case FSM_POST:
    case FSM_PKGUNDO:
    case FSM_RMDIRS: // no goal removes the directories "mkdirs" made
        break;
    case FSM_PKGINSTALL:
        rc = installLoop(fsm);
        break;
    case FSM_PKGERASE:
    case FSM_PKGCOMMIT:
        rc = eraseOrCommitLoop(fsm);
        break;
    case FSM_PKGBUILD: // nothing writes archives
        rc = CPIOERR_INTERNAL;
        break;
    case FSM_CREATE:
        rc = createStage(fsm);
        break;
    case FSM_INIT:
        rc = fsmStageInit(fsm);
        break;
    case FSM_MAP:
        rc = fsmStageMap(fsm);
        break;
    case FSM_PROCESS:
        rc = fsmStageProcess(fsm);
        break;
    case FSM_VERIFY:
        rc = fsmStageVerify(fsm);
        break;
    case FSM_MKLINKS:
        rc = fsmStageMkLinks(fsm);
        break;
    case FSM_COMMIT:
        rc = fsmStageCommit(fsm);
        break;
    case FSM_FINI:
        rc = fsmStageFini(fsm);
        break;
    case FSM_UNDO:
        rc = fsmStageUndo(fsm);
        break;
    case FSM_DESTROY:
        rc = fsmStageDestroy(fsm);
        break;
    case FSM_NOTIFY:
        rc = fsmStageNotify(fsm);
        break;
    case FSM_MKDIRS:
        rc = fsmStageMkdirs(fsm);
        break;
    case FSM_NEXT:
    case FSM_EAT:
    case FSM_POS:
    case FSM_PAD:
    case FSM_TRAILER:
    case FSM_HREAD:
    case FSM_HWRITE:
    case FSM_DREAD:
    case FSM_DWRITE:
        rc = fsmArchiveStage(fsm, stage);
        break;
    default:
        if (stage & FSM_SYSCALL)
            rc = fsmSysStage(fsm, stage);
        break;
    }
    if (!(stage & FSM_INTERNAL))
        fsm->rc = rc;
    return rc;
}

// Builds dirName, subdir, baseName and suffix into a path the caller frees: "/usr/bin/", "ls" and
// ";0000002a" give "/usr/bin/ls;0000002a". subdir and suffix are left out for directories, and
// also when st is null.
char *fsmFsPath(FSM_t fsm, const struct stat *st, const char *subdir, const char *suffix) {
    std::string s = fsm->dirName ? fsm->dirName : "";
    bool dir = st && S_ISDIR(st->st_mode);
    if (st && !dir && subdir)
        s += subdir;
    s += fsm->baseName ? fsm->baseName : "";
    if (st && !dir && suffix)
        s += suffix;
    return zolStrdup(s.c_str());
}

// The texts are for traces and are not unique: FSM_DREAD, for one, shares "Fread" with FSM_READ,
// so a stage cannot be read back from its name.
const char *fileStageString(fileStage stage) {
    switch (stage) {
    case FSM_UNKNOWN: return "unknown";
    case FSM_PKGINSTALL: return "INSTALL";
    case FSM_PKGERASE: return "ERASE";
    case FSM_PKGBUILD: return "BUILD";
    case FSM_PKGCOMMIT: return "COMMIT";
    case FSM_PKGUNDO: return "UNDO";
    case FSM_CREATE: return "create";
    case FSM_INIT: return "init";
    case FSM_MAP: return "map";
    case FSM_MKDIRS: return "mkdirs";
    case FSM_RMDIRS: return "rmdirs";
    case FSM_PRE: return "pre";
    case FSM_PROCESS: return "process";
    case FSM_POST: return "post";
    case FSM_MKLINKS: return "mklinks";
    case FSM_NOTIFY: return "notify";
    case FSM_UNDO: return "undo";
    case FSM_FINI: return "fini";
    case FSM_COMMIT: return "commit";
    case FSM_DESTROY: return "destroy";
    case FSM_VERIFY: return "verify";
    case FSM_UNLINK: return "unlink";
    case FSM_RENAME: return "rename";
    case FSM_MKDIR: return "mkdir";
    case FSM_RMDIR: return "rmdir";
    case FSM_LSETFCON: return "lsetfcon";
    case FSM_CHOWN: return "chown";
    case FSM_LCHOWN: return "lchown";
    case FSM_CHMOD: return "chmod";
    case FSM_UTIME: return "utime";
    case FSM_SYMLINK: return "symlink";
    case FSM_LINK: return "link";
    case FSM_MKFIFO: return "mkfifo";
    case FSM_MKNOD: return "mknod";
    case FSM_LSTAT: return "lstat";
    case FSM_STAT: return "stat";
    case FSM_READLINK: return "readlink";
    case FSM_CHROOT: return "chroot";
    case FSM_SETCAP: return "setcap";
    case FSM_NEXT: return "next";
    case FSM_EAT: return "eat";
    case FSM_POS: return "pos";
    case FSM_PAD: return "pad";
    case FSM_TRAILER: return "trailer";
    case FSM_HREAD: return "hread";
    case FSM_HWRITE: return "hwrite";
    case FSM_DREAD: return "Fread";
    case FSM_DWRITE: return "Fwrite";
    case FSM_ROPEN: return "Fopen";
    case FSM_READ: return "Fread";
    case FSM_RCLOSE: return "Fclose";
    case FSM_WOPEN: return "Fopen";
    case FSM_WRITE: return "Fwrite";
    case FSM_WCLOSE: return "Fclose";
    default: return "???";
    }
}

// Plain creating, copying and erasing give an empty text, so that a trace line names only the
// other actions.
const char *fileActionString(int action) {
    switch (action) {
    case FA_UNKNOWN: return "unknown";
    case FA_CREATE:
    case FA_COPYIN:
    case FA_COPYOUT:
    case FA_ERASE: return "";
    case FA_BACKUP: return "backup";
    case FA_SAVE: return "save";
    case FA_SKIP: return "skip";
    case FA_ALTNAME: return "altname";
    case FA_SKIPNSTATE: return "skipnstate";
    case FA_SKIPNETSHARED: return "skipnetshared";
    case FA_SKIPCOLOR: return "skipcolor";
    default: return "???";
    }
}
