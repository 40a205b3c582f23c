// The file state machine's system calls, archive reads and writes and
// disk-file streams, each one stage with its trace line and error code.
// Every path is resolved below the run's root (platform/zolsys_tree.h).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/zoldeferred.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/fsm_internal.h"
#include "platform/zolsys.h"
#include "platform/zolsys_shm.h"

namespace {

// Routes each request by its stage code: fsmSysStage acts on disk files through the tree handle,
// fsmArchiveStage moves bytes on the archive stream. Both take their arguments from the machine
// and leave results there, so path, opath, st or a length must be filled in before a stage is
// asked for. The buffers are named from the disk side: wrbuf carries archive bytes towards a disk
// file, rdbuf carries bytes towards the archive. The header functions reach the archive through
// callbacks that run FSM_DREAD and FSM_DWRITE as nested stages, and those two stages advance
// archivePos.
constexpr mode_t kAccessMask = 0777;
constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;
constexpr mode_t kNewFileMode = 0600;

// Reads errno only for a negative result, so it has to run before another call can change errno.
const char *errText(int rc) { return rc < 0 ? std::strerror(errno) : ""; }

bool isUnixRoot(const std::string &p) { return p == ZOLSYS_UNIXROOT; }

// Before a file with other links is unlinked or replaced, its set-id bits
// go, so that a link kept elsewhere does not keep a privileged program
// the package has replaced. The file is examined afresh.
void clearSetId(FSM_t fsm, const std::string &path) {
    // Does nothing unless the run's map flags ask for it. A path that cannot be examined is passed
    // over too, so the unlink or rename that follows reports the error itself.
    if (!(fsm->mapFlags & ZOLFSM_SBIT_CHECK))
        return;
    struct stat sb;
    if (zolsysTreeLstat(fsm->tree, path.c_str(), &sb) != 0)
        return;
    // With a single link the inode goes away with the name, so only shared regular files matter. A
    // mode of 04755 becomes 0755; the mask drops the sticky bit as well.
    if (S_ISREG(sb.st_mode) && sb.st_nlink > 1 && (sb.st_mode & kSetIdBits))
        (void)zolsysTreeChmod(fsm->tree, path.c_str(), sb.st_mode & kAccessMask);
}

// unlink and rename through the deferred queue when the file is busy.
int deferUnlink(FSM_t fsm, const char *path) {
    // A busy file that gets queued counts as success, so after a 0 the name may still be on disk.
    // If queueing fails, the errno of the unlink is put back, because the caller picks its error
    // code from it.
    int r = zolsysTreeUnlink(fsm->tree, path);
    if (r < 0 && zolsysIsBusyError(errno)) {
        int err = errno;
        std::string host = zolsysTreeHostPath(fsm->tree, path);
        if (!host.empty() && pendingOpsAdd(host.c_str(), nullptr) == 0)
            return 0;
        errno = err;
    }
    return r;
}

// Works like deferUnlink, but needs the host path of both names before it can queue the operation;
// with either one empty the original rename error stands.
int deferRename(FSM_t fsm, const char *from, const char *to) {
    int r = zolsysTreeRename(fsm->tree, from, to);
    if (r < 0 && zolsysIsBusyError(errno)) {
        int err = errno;
        std::string a = zolsysTreeHostPath(fsm->tree, from);
        std::string b = zolsysTreeHostPath(fsm->tree, to);
        if (!a.empty() && !b.empty() && pendingOpsAdd(a.c_str(), b.c_str()) == 0)
            return 0;
        errno = err;
    }
    return r;
}

void traceCall1(FSM_t fsm, fileStage stage, int r) {
    if (_fsm_debug)
        zolLog(ZOLLOG_DEBUG, " %8s (%s) %s\n", fileStageString(stage), fsm->path.c_str(),
               errText(r));
}

void traceCall2(FSM_t fsm, fileStage stage, int r) {
    if (_fsm_debug)
        zolLog(ZOLLOG_DEBUG, " %8s (%s, %s) %s\n", fileStageString(stage), fsm->opath.c_str(),
               fsm->path.c_str(), errText(r));
}

void traceMode(FSM_t fsm, fileStage stage, mode_t mode, int r) {
    if (_fsm_debug)
        zolLog(ZOLLOG_DEBUG, " %8s (%s, 0%04o) %s\n", fileStageString(stage), fsm->path.c_str(),
               (unsigned)mode, errText(r));
}

// Fills ost for the current path. FSM_LSTAT examines the entry itself, FSM_STAT what a link leads
// to.
int statStage(FSM_t fsm, fileStage stage) {
    int r = stage == FSM_LSTAT ? zolsysTreeLstat(fsm->tree, fsm->path.c_str(), &fsm->ost)
                               : zolsysTreeStat(fsm->tree, fsm->path.c_str(), &fsm->ost);
    if (r == 0)
        return 0;
    // Kept aside because clearing ost and writing the trace may change errno, which is restored
    // for the caller. The clearing keeps a failed lookup from leaving the previous file's data in
    // ost.
    int err = errno;
    fsmClearStat(&fsm->ost);
    if (_fsm_debug && err != ENOENT)
        zolLog(ZOLLOG_DEBUG, " %8s (%s, ost) %s\n", fileStageString(stage), fsm->path.c_str(),
               std::strerror(err));
    errno = err;
    // A missing file has its own code and no trace line, so a caller can tell plain absence from a
    // real failure.
    if (err == ENOENT)
        return CPIOERR_ENOENT;
    return stage == FSM_LSTAT ? CPIOERR_LSTAT_FAILED : CPIOERR_STAT_FAILED;
}

void closeStream(FSM_t fsm, FD_t *fdp) {
    if (!*fdp)
        return;
    if (_fsm_debug)
        zolLog(ZOLLOG_DEBUG, " %8s (%p)\n", "Fclose", (void *)*fdp);
    (void)zolswAdd(zoltsOp(fsm->ts, ZOLTS_OP_DIGEST), fdOpStats(*fdp, FDSTAT_DIGEST));
    // Closing may overwrite errno, and a stream is also closed while an earlier error is still to
    // be reported, so the value is carried across.
    int err = errno;
    (void)Fclose(*fdp);
    errno = err;
    *fdp = nullptr;
}

// A disk file through the plain layer only: a member named "-" or
// "http://x" is a file like any other.
int openStream(FSM_t fsm, bool write, FD_t *fdp) {
    // O_EXCL makes creation fail on an existing entry, a symbolic link included, so data never
    // lands in a file that was already there.
    int flags = write ? (O_WRONLY | O_CREAT | O_EXCL) : O_RDONLY;
    int fdno = zolsysTreeOpen(fsm->tree, fsm->path.c_str(), flags, kNewFileMode);
    if (fdno < 0 && write && errno == EEXIST) {
        // A stale entry at the temporary name (a killed run's file, or a
        // link planted there) goes, without being followed; then the file
        // is made anew.
        (void)zolsysTreeUnlink(fsm->tree, fsm->path.c_str());
        // Tried once more only. If the entry could not be removed or has come back, this open
        // fails too and the stage returns CPIOERR_OPEN_FAILED.
        fdno = zolsysTreeOpen(fsm->tree, fsm->path.c_str(), flags, kNewFileMode);
    }
    FD_t fd = nullptr;
    if (fdno >= 0) {
        // The stream works on its own duplicate, so the first descriptor is closed here in either
        // case. The errno of a failed fdDup is saved around that close.
        fd = fdDup(fdno);
        int err = errno;
        (void)deferredClose(fdno);
        errno = err;
    }
    *fdp = fd;
    if (_fsm_debug) {
        if (write)
            zolLog(ZOLLOG_DEBUG, " %8s (%s, \"w\") wfd %p wrbuf %p\n", "Fopen", fsm->path.c_str(),
                   (void *)fd, (void *)fsm->wrbuf.data());
        else
            zolLog(ZOLLOG_DEBUG, " %8s (%s, \"r\") rfd %p rdbuf %p\n", "Fopen", fsm->path.c_str(),
                   (void *)fd, (void *)fsm->rdbuf.data());
    }
    // Covers both a missing stream and one already in error; the latter is closed here, so on
    // failure the caller is left with a null pointer and nothing to release.
    if (!fd || Ferror(fd)) {
        if (fd) {
            int err = errno;
            Fclose(fd);
            errno = err;
        }
        *fdp = nullptr;
        return CPIOERR_OPEN_FAILED;
    }
    return 0;
}

// Read callback for the header code. The bytes pass through wrbuf, so a header read overwrites
// whatever data was waiting there; a request larger than the buffer is refused before the stream
// is touched.
int cpioRead(void *ctx, void *buf, size_t n) {
    FSM_t fsm = static_cast<FSM_t>(ctx);
    if (n > fsm->wrbuf.size())
        return CPIOERR_INTERNAL;
    fsm->wrlen = n;
    int rc = fsmNext(fsm, FSM_DREAD);
    if (rc)
        return rc;
    if (n)
        std::memcpy(buf, fsm->wrbuf.data(), n);
    return 0;
}

// Counterpart of cpioRead: copies into rdbuf and sets rdnb, the length FSM_DWRITE takes. Earlier
// contents of rdbuf are lost.
int cpioWrite(void *ctx, const void *buf, size_t n) {
    FSM_t fsm = static_cast<FSM_t>(ctx);
    if (n > fsm->rdbuf.size())
        return CPIOERR_INTERNAL;
    if (n)
        std::memcpy(fsm->rdbuf.data(), buf, n);
    fsm->rdnb = n;
    return fsmNext(fsm, FSM_DWRITE);
}

} // namespace

int cpioHeaderRead(FSM_t fsm, struct stat *st) {
    cpioIO io{fsm, cpioRead, cpioWrite, &fsm->archivePos};
    std::string name;
    int rc = cpioReadHeader(&io, st, &name);
    if (rc)
        return rc;
    // Replaced only after a complete header, so a failed read leaves the previous path in place.
    fsm->path = std::move(name);
    fsm->hasPath = true;
    return 0;
}

int cpioHeaderWrite(FSM_t fsm, struct stat *st) {
    cpioIO io{fsm, cpioRead, cpioWrite, &fsm->archivePos};
    return cpioWriteHeader(&io, st, fsm->path.c_str());
}

int cpioTrailerWrite(FSM_t fsm) {
    cpioIO io{fsm, cpioRead, cpioWrite, &fsm->archivePos};
    return cpioWriteTrailer(&io);
}

int fsmArchiveStage(FSM_t fsm, fileStage stage) {
    int rc = 0;
    switch (stage) {
    case FSM_NEXT:
        // Order matters: read the header, test for the trailer, then skip the padding after the
        // name so that the stream stands at the member's data.
        if ((rc = fsmNext(fsm, FSM_HREAD)))
            return rc;
        // The end of the archive is reported as a nonzero code, which stops a caller's member
        // loop, and the trailer's name is removed so that it is not taken for a file.
        if (fsm->path == CPIO_TRAILER) {
            fsm->path.clear();
            fsm->hasPath = false;
            return CPIOERR_HDR_TRAILER;
        }
        return fsmNext(fsm, FSM_POS);
    case FSM_HREAD:
        (void)fsmNext(fsm, FSM_POS);
        return cpioHeaderRead(fsm, &fsm->st);
    case FSM_HWRITE:
        return cpioHeaderWrite(fsm, &fsm->st);
    case FSM_TRAILER:
        return cpioTrailerWrite(fsm);
    case FSM_POS: {
        // Skips to the next boundary by reading the padding. With an alignment of 4, position 114
        // gives 2 bytes and position 112 gives none. This uses wrbuf and changes wrlen and wrnb.
        size_t left = fsmPadLength(fsm->archivePos);
        if (left) {
            fsm->wrlen = left;
            (void)fsmNext(fsm, FSM_DREAD);
        }
        return 0;
    }
    case FSM_PAD: {
        size_t left = fsmPadLength(fsm->archivePos);
        // Writes the same padding as zero bytes, taking over rdbuf and rdnb for it.
        if (left && fsm->rdbuf.size() >= left) {
            std::memset(fsm->rdbuf.data(), 0, left);
            fsm->rdnb = left;
            (void)fsmNext(fsm, FSM_DWRITE);
        }
        return 0;
    }
    case FSM_EAT: {
        // Reads past the data of a member that is not wanted, one buffer at a time, since the
        // stream is only read forward. With a 65536-byte buffer, 150000 bytes take reads of 65536,
        // 65536 and 18928.
        uint64_t left = static_cast<uint64_t>(fsm->st.st_size);
        while (left > 0) {
            fsm->wrlen = static_cast<size_t>(std::min<uint64_t>(left, fsm->wrsize));
            if ((rc = fsmNext(fsm, FSM_DREAD)))
                break;
            left -= fsm->wrnb;
        }
        return rc;
    }
    case FSM_DREAD: {
        // The wanted length comes in through wrlen and the count obtained goes out through wrnb,
        // where FSM_WRITE picks it up.
        size_t want = fsm->wrlen;
        if (want > fsm->wrbuf.size())
            return CPIOERR_INTERNAL;
        ssize_t n = want ? Fread(fsm->wrbuf.data(), 1, want, fsm->cfd) : 0;
        fsm->wrnb = n > 0 ? static_cast<size_t>(n) : 0;
        if (_fsm_debug)
            zolLog(ZOLLOG_DEBUG, " %8s (%s, %d, cfd)\trdnb %d\n", "Fread", "wrbuf", (int)want,
                   (int)fsm->wrnb);
        // Counts the bytes that really arrived, even on a short read, so the position keeps
        // matching the stream.
        fsm->archivePos += fsm->wrnb;
        // Anything less than the full length is an error, an early end of the archive included.
        // Callers can therefore rely on wrnb being equal to wrlen after a 0.
        if (static_cast<size_t>(n < 0 ? 0 : n) != want || Ferror(fsm->cfd))
            return CPIOERR_READ_FAILED;
        return 0;
    }
    case FSM_DWRITE: {
        size_t want = fsm->rdnb;
        ssize_t n = want ? Fwrite(fsm->rdbuf.data(), 1, want, fsm->cfd) : 0;
        if (_fsm_debug)
            zolLog(ZOLLOG_DEBUG, " %8s (%s, %d, cfd)\twrnb %d\n", "Fwrite", "rdbuf", (int)want,
                   (int)n);
        if (n > 0)
            fsm->archivePos += static_cast<uint64_t>(n);
        if (static_cast<size_t>(n < 0 ? 0 : n) != want || Ferror(fsm->cfd))
            return CPIOERR_WRITE_FAILED;
        return 0;
    }
    default:
        return 0;
    }
}

int fsmSysStage(FSM_t fsm, fileStage stage) {
    // Points into the machine's own string, so it holds only while no stage below assigns
    // fsm->path.
    const char *path = fsm->path.c_str();
    int r = 0;
    switch (stage) {
    case FSM_UNLINK:
        clearSetId(fsm, fsm->path);
        r = deferUnlink(fsm, path);
        traceCall1(fsm, stage, r);
        // A file that is already gone gets a separate code, leaving the caller to decide whether
        // that matters.
        if (r < 0)
            return errno == ENOENT ? CPIOERR_ENOENT : CPIOERR_UNLINK_FAILED;
        return 0;
    case FSM_RENAME:
        // Here path is the destination and opath the source, so the bits are cleared on the old
        // file about to be replaced, not on the new one.
        clearSetId(fsm, fsm->path);
        r = deferRename(fsm, fsm->opath.c_str(), path);
        traceCall2(fsm, stage, r);
        return r < 0 ? CPIOERR_RENAME_FAILED : 0;
    case FSM_MKDIR:
        // The root directory is there already and must stay, so making or removing it succeeds
        // without a system call.
        if (isUnixRoot(fsm->path))
            return 0;
        r = zolsysTreeMkdir(fsm->tree, path, fsm->st.st_mode & FSM_PERM_MASK);
        traceMode(fsm, stage, fsm->st.st_mode & FSM_PERM_MASK, r);
        return r < 0 ? CPIOERR_MKDIR_FAILED : 0;
    case FSM_RMDIR:
        if (isUnixRoot(fsm->path))
            return 0;
        r = zolsysTreeRmdir(fsm->tree, path);
        traceCall1(fsm, stage, r);
        if (r < 0) {
            if (errno == ENOENT)
                return CPIOERR_ENOENT;
            // POSIX allows either errno for a directory that still has entries.
            if (errno == ENOTEMPTY || errno == EEXIST)
                return CPIOERR_ENOTEMPTY;
            return CPIOERR_RMDIR_FAILED;
        }
        return 0;
    // Accepted as stages but without any action, so they succeed and leave no trace line here.
    case FSM_LSETFCON:
    case FSM_CHROOT:
    case FSM_SETCAP:
        return 0;
    case FSM_CHOWN:
    case FSM_LCHOWN:
        // The entry itself, never what a link at its place points to.
        r = zolsysTreeLchown(fsm->tree, path, fsm->st.st_uid, fsm->st.st_gid);
        if (_fsm_debug)
            zolLog(ZOLLOG_DEBUG, " %8s (%s, %d, %d) %s\n", fileStageString(stage), path,
                   (int)fsm->st.st_uid, (int)fsm->st.st_gid, errText(r));
        return r < 0 ? CPIOERR_CHOWN_FAILED : 0;
    case FSM_CHMOD:
        // The mask strips the file type and keeps set-id and sticky bits: 0104755 becomes 04755.
        // Changing the owner can clear set-id bits, so this stage has to come after FSM_CHOWN if
        // they are to last.
        r = zolsysTreeChmod(fsm->tree, path, fsm->st.st_mode & FSM_PERM_MASK);
        traceMode(fsm, stage, fsm->st.st_mode & FSM_PERM_MASK, r);
        return r < 0 ? CPIOERR_CHMOD_FAILED : 0;
    case FSM_UTIME: {
        struct timespec ts[2];
        // Access time and modification time both get the header's mtime, in whole seconds.
        ts[0].tv_sec = ts[1].tv_sec = fsm->st.st_mtime;
        ts[0].tv_nsec = ts[1].tv_nsec = 0;
        r = zolsysTreeUtimens(fsm->tree, path, ts);
        if (_fsm_debug)
            zolLog(ZOLLOG_DEBUG, " %8s (%s, 0x%x) %s\n", fileStageString(stage), path,
                   (unsigned)fsm->st.st_mtime, errText(r));
        return r < 0 ? CPIOERR_UTIME_FAILED : 0;
    }
    case FSM_SYMLINK:
        // opath is the text stored in the link and path is the new entry; for FSM_LINK below,
        // opath is the existing file.
        r = zolsysTreeSymlink(fsm->tree, fsm->opath.c_str(), path);
        traceCall2(fsm, stage, r);
        return r < 0 ? CPIOERR_SYMLINK_FAILED : 0;
    case FSM_LINK:
        r = zolsysTreeLink(fsm->tree, fsm->opath.c_str(), path);
        traceCall2(fsm, stage, r);
        return r < 0 ? CPIOERR_LINK_FAILED : 0;
    case FSM_MKFIFO:
        r = zolsysTreeMkfifo(fsm->tree, path, fsm->st.st_mode & FSM_PERM_MASK);
        traceMode(fsm, stage, fsm->st.st_mode & FSM_PERM_MASK, r);
        return r < 0 ? CPIOERR_MKFIFO_FAILED : 0;
    case FSM_MKNOD:
        // Passes only the file type, so 020644 goes in as 020000; the permission bits have to come
        // from FSM_CHMOD.
        r = zolsysTreeMknod(fsm->tree, path, fsm->st.st_mode & ~FSM_PERM_MASK, fsm->st.st_rdev);
        if (_fsm_debug)
            zolLog(ZOLLOG_DEBUG, " %8s (%s, 0%o, 0x%x) %s\n", fileStageString(stage), path,
                   (unsigned)(fsm->st.st_mode & ~FSM_PERM_MASK), (unsigned)fsm->st.st_rdev,
                   errText(r));
        return r < 0 ? CPIOERR_MKNOD_FAILED : 0;
    case FSM_LSTAT:
    case FSM_STAT:
        return statStage(fsm, stage);
    case FSM_READLINK: {
        // Ensures room for at least one byte and the terminator, and keeps the size minus one
        // below from wrapping around on an empty buffer.
        if (fsm->rdbuf.size() < 2)
            return CPIOERR_INTERNAL;
        ssize_t n = zolsysTreeReadlink(fsm->tree, path, fsm->rdbuf.data(), fsm->rdbuf.size() - 1);
        if (_fsm_debug)
            zolLog(ZOLLOG_DEBUG, " %8s (%s, rdbuf, %d) %s\n", fileStageString(stage), path,
                   (int)(fsm->rdbuf.size() - 1), n < 0 ? std::strerror(errno) : "");
        if (n < 0)
            return CPIOERR_READLINK_FAILED;
        // readlink does not terminate its result, which is why one byte was held back. rdnb does
        // not count the terminator.
        fsm->rdbuf[static_cast<size_t>(n)] = '\0';
        fsm->rdnb = static_cast<size_t>(n);
        return 0;
    }
    case FSM_ROPEN:
        return openStream(fsm, false, &fsm->rfd);
    case FSM_WOPEN:
        return openStream(fsm, true, &fsm->wfd);
    case FSM_READ: {
        // The caller sets rdlen to exactly what it expects, within the size of rdbuf, because a
        // short read counts as a failure even at the end of the file.
        ssize_t n = Fread(fsm->rdbuf.data(), 1, fsm->rdlen, fsm->rfd);
        fsm->rdnb = n > 0 ? static_cast<size_t>(n) : 0;
        if (_fsm_debug)
            zolLog(ZOLLOG_DEBUG, " %8s (rdbuf, %d, rfd)\trdnb %d\n", "Fread", (int)fsm->rdlen,
                   (int)fsm->rdnb);
        return (fsm->rdnb != fsm->rdlen || Ferror(fsm->rfd)) ? CPIOERR_READ_FAILED : 0;
    }
    case FSM_WRITE: {
        // Writes the wrnb bytes that FSM_DREAD left in wrbuf, so archive data reaches the disk
        // file without another copy.
        ssize_t n = Fwrite(fsm->wrbuf.data(), 1, fsm->wrnb, fsm->wfd);
        if (_fsm_debug)
            zolLog(ZOLLOG_DEBUG, " %8s (wrbuf, %d, wfd)\twrnb %d\n", "Fwrite", (int)fsm->wrnb,
                   (int)n);
        if (n < 0 || static_cast<size_t>(n) != fsm->wrnb || Ferror(fsm->wfd))
            return CPIOERR_WRITE_FAILED;
        fsm->wrnb = static_cast<size_t>(n);
        return 0;
    }
    case FSM_RCLOSE:
        // Also fine when no stream is open: closeStream returns at once on null and resets the
        // pointer after closing, so a repeated close does nothing.
        closeStream(fsm, &fsm->rfd);
        return 0;
    case FSM_WCLOSE:
        closeStream(fsm, &fsm->wfd);
        return 0;
    default:
        return 0;
    }
}
