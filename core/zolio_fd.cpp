// The plain, URL-aware and stdio layers: a descriptor in layer 0, read and
// written with the system calls, optionally wrapped in a stdio stream.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/zoldeferred.h"
#include "core/zolio_internal.h"
#include "core/zolurl.h"
#include "platform/zolsys.h"
#include "platform/zolsys_retry.h"

namespace {

void *fdStream(FD_t fd) { return fdGetFILE(fd); }

} // namespace

// Reads from layer 0, cutting the request to the length limit: with bytesRemain at 10, a request
// for 4096 bytes asks for 10. A limit of 0 answers 0, which a caller sees as the end of the file.
ssize_t fdRead(FD_t fd, void *buf, size_t count) {
    FDSANE(fd);
    if (fd->bytesRemain == 0)
        return 0;
    count = fdClampToRemaining(fd, count);
    fdstat_enter(fd, FDSTAT_READ);
    ssize_t rc = zolsysRead(fd->fps[0].fdno, buf, count);
    fdstat_exit(fd, FDSTAT_READ, rc);
    // Only the rc bytes that arrived are digested; a failed read or the end of the file adds
    // nothing.
    if (rc > 0)
        fdUpdateDigestsInternal(fd, buf, static_cast<size_t>(rc));
    if (fdTraceIO(fd))
        fdTrace("==>\tfdRead(%p,%p,%ld) rc %ld %s\n", (void *)fd, buf, (long)count, (long)rc,
                fdbg(fd));
    return rc;
}

// Repeats write until the clamped count is out, write fails or write takes nothing. A failure
// after some progress still reports the progress: with 60 of 100 bytes written the result is 60.
// The result is -1 only when the failure came before the first byte.
ssize_t fdWrite(FD_t fd, const void *buf, size_t count) {
    FDSANE(fd);
    if (fd->bytesRemain == 0 || count == 0)
        return 0;
    count = fdClampToRemaining(fd, count);
    fdstat_enter(fd, FDSTAT_WRITE);
    // A short write is not an error: keep writing the rest, so that callers
    // (and the digests, which see only what reached the file) get it all.
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    ssize_t rc = 0;
    while (done < count) {
        ssize_t n = write(fd->fps[0].fdno, p + done, count - done);
        // EINTR here means that this call wrote nothing, so the same range is tried again.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            rc = -1;
            break;
        }
        // Without this exit, a write that takes nothing would be repeated forever.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done > 0) {
        fdUpdateDigestsInternal(fd, buf, done);
        if (rc < 0)
            fd->syserrno = errno;
        rc = static_cast<ssize_t>(done);
    }
    fdstat_exit(fd, FDSTAT_WRITE, rc);
    if (fdTraceIO(fd))
        fdTrace("==>\tfdWrite(%p,%p,%ld) rc %ld %s\n", (void *)fd, buf, (long)count, (long)rc,
                fdbg(fd));
    return rc;
}

// Needs a handle without a length limit, since a jump would leave bytesRemain out of step with the
// position. The result is 0 or -1, not the new offset.
int fdSeek(FD_t fd, int64_t offset, int whence) {
    FDSANE(fd);
    assert(fd->bytesRemain == -1);
    fdstat_enter(fd, FDSTAT_SEEK);
    off_t rc = lseek(fd->fps[0].fdno, static_cast<off_t>(offset), whence);
    fdstat_exit(fd, FDSTAT_SEEK, rc < 0 ? -1 : 0);
    if (fdTraceIO(fd))
        fdTrace("==>\tfdSeek(%p,%ld,%d) rc %lx %s\n", (void *)fd, (long)offset, whence,
                (unsigned long)rc, fdbg(fd));
    return rc < 0 ? -1 : 0;
}

// Closes the descriptor and gives up the reference taken at open. The result is -2 when layer 0
// holds no descriptor, as after gzdFdopen has handed it to the gzip layer.
int fdClose(FD_t fd) {
    FDSANE(fd);
    int fdno = fd->fps[0].fdno;
    // Forgotten before the close, because the system may give the same number to the next open.
    fd->fps[0].fdno = -1;
    fdstat_enter(fd, FDSTAT_CLOSE);
    int rc = fdno >= 0 ? deferredClose(fdno) : -2;
    fdstat_exit(fd, FDSTAT_CLOSE, rc);
    if (fdTraceIO(fd))
        fdTrace("==>\tfdClose(%p) rc %lx %s\n", (void *)fd, (unsigned long)rc, fdbg(fd));
    // Comes last: the trace above still reads fd, which may be gone after this call.
    fdFree(fd, "open (fdClose)");
    return rc;
}

ssize_t timedRead(FD_t fd, void *buf, size_t count) { return fdRead(fd, buf, count); }

// The handle is made only once the open has succeeded, so a NULL result leaves nothing to release.
FD_t fdOpen(const char *path, int flags, mode_t mode) {
    int fdno = zolsysOpen(path, flags, mode); // close-on-exec by the platform layer
    if (fdno < 0)
        return nullptr;
    FD_t fd = fdNew("open (fdOpen)");
    fd->fps[0].fdno = fdno;
    fd->flags = flags;
    if (fdTraceIO(fd))
        fdTrace("==>\tfdOpen(\"%s\",%x,0%o) %s\n", path, (unsigned)flags, (unsigned)mode, fdbg(fd));
    return fd;
}

// Picks the source by the kind of URL, then gives the handle the same final setup whichever branch
// made it.
FD_t ufdOpen(const char *url, int flags, mode_t mode) {
    if (_zolio_debug)
        fdTrace("*** ufdOpen(%s,0x%x,0%o)\n", url ? url : "", (unsigned)flags, (unsigned)mode);
    const char *path = nullptr;
    urltype ut = urlPath(url, &path);
    FD_t fd = nullptr;
    switch (ut) {
    case URL_IS_FTP:
    case URL_IS_HTTP:
    case URL_IS_HTTPS:
    case URL_IS_HKP:
        fd = ufdFetchRemote(url, flags, mode);
        // The data now sits in a local temporary file, so the handle is not marked as remote.
        ut = URL_IS_UNKNOWN;
        break;
    case URL_IS_DASH:
        // A standard stream runs one way, so read-write is refused. O_WRONLY selects standard
        // output, O_RDONLY standard input.
        if ((flags & O_ACCMODE) == O_RDWR) {
            errno = EINVAL;
            return nullptr;
        }
        fd = fdDup((flags & O_ACCMODE) == O_WRONLY ? STDOUT_FILENO : STDIN_FILENO);
        break;
    default:
        fd = fdOpen(path, flags, mode);
        break;
    }
    if (!fd)
        return nullptr;
    // Replaces the table set by the opener, so that the top layer is known as ufdio.
    fd->fps[fd->nfps].io = ufdio;
    fd->bytesRemain = -1;
    fd->urlType = ut;
    if (Fileno(fd) < 0) {
        Fclose(fd);
        return nullptr;
    }
    if (fdTraceIO(fd))
        fdTrace("==>\tufdOpen(\"%s\",%x,0%o) %s\n", url, (unsigned)flags, (unsigned)mode, fdbg(fd));
    return fd;
}

// The two open slots take integer flags and a mode string; the layers here fill only the first,
// and have no flush.
const FDIO_s fdio_s = {fdRead, fdWrite, fdSeek, fdClose, fdLink, fdFree,
                       fdNew, fdFileno, fdOpen, nullptr, fdStream, nullptr};
const FDIO_s ufdio_s = {fdRead, fdWrite, fdSeek, fdClose, fdLink, fdFree,
                        fdNew, fdFileno, ufdOpen, nullptr, fdStream, nullptr};
// Same entries as ufdio_s but a separate address, which is what tells one layer type from another.
const FDIO_s fpio_s = {fdRead, fdWrite, fdSeek, fdClose, fdLink, fdFree,
                       fdNew, fdFileno, ufdOpen, nullptr, fdStream, nullptr};

FDIO_t fdio = &fdio_s;
FDIO_t ufdio = &ufdio_s;
FDIO_t fpio = &fpio_s;
