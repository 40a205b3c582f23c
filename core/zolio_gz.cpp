// The gzip layer: zlib's gz* stream over the descriptor of layer 0.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <zlib.h>

#include "core/zoldeferred.h"
#include "core/zolio_internal.h"
#include "core/zolstring.h"
#include "platform/zolsys.h"

namespace {

gzFile gzdStream(FD_t fd) { return static_cast<gzFile>(fdFindStream(fd, gzdio)); }

// Keeps zlib's error text, or the system's when zlib reports one.
void gzdSetError(FD_t fd, gzFile gz) {
    int zerr = 0;
    const char *text = gzerror(gz, &zerr);
    if (zerr == Z_ERRNO) {
        fd->syserrno = errno;
        fd->errcookie = strerror(errno);
    } else {
        zolStrCopyBounded(fd->errtext, text ? text : "", sizeof fd->errtext);
        fd->errcookie = fd->errtext;
    }
}

// zlib counts in unsigned int; larger requests are served in part, which
// every caller of a read or write must expect anyway.
unsigned clampCount(const FD_s *fd, size_t count) {
    count = fdClampToRemaining(fd, count);
    return count > (INT_MAX / 2) ? (INT_MAX / 2) : static_cast<unsigned>(count);
}

ssize_t gzdRead(FD_t fd, void *buf, size_t count) {
    FDSANE(fd);
    if (fd->bytesRemain == 0)
        return 0;
    gzFile gz = gzdStream(fd);
    if (!gz)
        return -2;
    unsigned n = clampCount(fd, count);
    fdstat_enter(fd, FDSTAT_READ);
    int rc = gzread(gz, buf, n);
    if (fdTraceIO(fd))
        fdTrace("==>\tgzdRead(%p,%p,%u) rc %lx %s\n", (void *)fd, buf, n, (unsigned long)rc,
                fdbg(fd));
    if (rc < 0) {
        gzdSetError(fd, gz);
        return rc;
    }
    if (rc == 0 && n > 0) {
        // zlib ends a truncated stream like a complete one and only notes
        // "unexpected end of file": that is a failed read, not the end.
        int zerr = Z_OK;
        gzerror(gz, &zerr);
        if (zerr != Z_OK) {
            gzdSetError(fd, gz);
            return -1;
        }
    }
    fdstat_exit(fd, FDSTAT_READ, rc);
    if (rc > 0)
        fdUpdateDigestsInternal(fd, buf, static_cast<size_t>(rc));
    return rc;
}

ssize_t gzdWrite(FD_t fd, const void *buf, size_t count) {
    FDSANE(fd);
    if (fd->bytesRemain == 0)
        return 0;
    gzFile gz = gzdStream(fd);
    if (!gz)
        return -2;
    if (count == 0)
        return 0;
    unsigned n = clampCount(fd, count);
    fdstat_enter(fd, FDSTAT_WRITE);
    int rc = gzwrite(gz, buf, n);
    if (fdTraceIO(fd))
        fdTrace("==>\tgzdWrite(%p,%p,%u) rc %lx %s\n", (void *)fd, buf, n, (unsigned long)rc,
                fdbg(fd));
    if (rc <= 0) {
        gzdSetError(fd, gz);
        return rc < 0 ? rc : -1;
    }
    // Only what zlib took becomes part of the stream and of its digests.
    fdUpdateDigestsInternal(fd, buf, static_cast<size_t>(rc));
    fdstat_exit(fd, FDSTAT_WRITE, rc);
    return rc;
}

int gzdSeek(FD_t fd, int64_t offset, int whence) {
    FDSANE(fd);
    assert(fd->bytesRemain == -1);
    gzFile gz = gzdStream(fd);
    if (!gz)
        return -2;
    fdstat_enter(fd, FDSTAT_SEEK);
    z_off64_t rc = gzseek64(gz, static_cast<z_off64_t>(offset), whence);
    if (fdTraceIO(fd))
        fdTrace("==>\tgzdSeek(%p,%ld,%d) rc %lx %s\n", (void *)fd, (long)offset, whence,
                (unsigned long)rc, fdbg(fd));
    if (rc < 0) {
        gzdSetError(fd, gz);
        return -1;
    }
    fdstat_exit(fd, FDSTAT_SEEK, 0);
    return 0;
}

int gzdClose(FD_t fd) {
    FDSANE(fd);
    gzFile gz = gzdStream(fd);
    if (!gz)
        return -2;
    // The stream goes away whatever gzclose says: forget it in the layer.
    fdDetachStream(fd, gzdio, gz);
    fdstat_enter(fd, FDSTAT_CLOSE);
    errno = 0;
    int rc = gzclose(gz);
    if (rc < 0) {
        if (rc == Z_ERRNO && errno) {
            fd->syserrno = errno;
            fd->errcookie = strerror(errno);
        } else {
            fd->errcookie = "gzclose error";
        }
        if (fdTraceIO(fd))
            fdTrace("==>\tgzdClose(%p) zerror %d %s\n", (void *)fd, rc, fdbg(fd));
        rc = -1;
    } else {
        fdstat_exit(fd, FDSTAT_CLOSE, rc);
    }
    if (fdTraceIO(fd))
        fdTrace("==>\tgzdClose(%p) rc %lx %s\n", (void *)fd, (unsigned long)rc, fdbg(fd));
    fdPrintCloseStats(fd, "GZDIO");
    // zlib closed the descriptor itself; give queued removals their retry.
    pendingOpsReplay();
    // gzclose released the stream even when it failed: drop the layer's
    // reference in either case, or the handle would never be freed.
    fdFree(fd, "open (gzdClose)");
    return rc;
}

int gzdFlush(FD_t fd) {
    gzFile gz = gzdStream(fd);
    if (!gz)
        return -2;
    return gzflush(gz, Z_SYNC_FLUSH);
}

void *gzdFileStream(FD_t fd) { return gzdStream(fd); }

FD_t gzdOpen(const char *path, const char *fmode) {
    // "e": the descriptor zlib opens is close-on-exec like every other.
    std::string mode = std::string(fmode ? fmode : "r") + "e";
    gzFile gz = gzopen(zolsysMapPath(path).c_str(), mode.c_str());
    if (!gz)
        return nullptr;
    FD_t fd = fdNew("open (gzdOpen)");
    // The stream takes the place of the plain layer (a push onto an
    // empty stack would be refused).
    fd->fps[0] = {gzdio, gz, -1};
    if (fdTraceIO(fd))
        fdTrace("==>\tgzdOpen(\"%s\", \"%s\") fd %p %s\n", path, fmode, (void *)fd, fdbg(fd));
    return fd;
}

} // namespace

FD_t gzdFdopen(FD_t fd, const char *fmode) {
    FDSANE(fd);
    int fdno = fd->fps[0].fdno;
    if (fdno < 0)
        return nullptr;
    if (fd->nfps >= FD_MAX_LAYERS - 1)
        return nullptr;
    // From here on the compression stream owns the descriptor.
    fd->fps[0].fdno = -1;
    gzFile gz = gzdopen(fdno, fmode);
    if (!gz) {
        fd->fps[0].fdno = fdno; // still ours to close
        return nullptr;
    }
    fdPush(fd, gzdio, gz, fdno);
    return fdLink(fd, "gzdFdopen");
}

const FDIO_s gzdio_s = {gzdRead, gzdWrite, gzdSeek, gzdClose, fdLink,  fdFree,
                        fdNew,   fdFileno, nullptr, gzdOpen,  gzdFileStream, gzdFlush};
FDIO_t gzdio = &gzdio_s;
