// The descriptor record, shared by the layer implementations only.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "core/zolio.h"
#include "core/zolrefcount.h"
#include "core/zolurl.h"

struct zolDigestBundle_s;

struct FDSTACK_s {
    FDIO_t io;
    void *fp;  // gzip or bzip2 state, stdio stream, or NULL
    int fdno;  // -1 = none
};

struct FD_s {
    zol::RefCount nrefs;
    int32_t flags;     // open flags of the plain open, plus the trace bits
    int32_t magic;     // FDMAGIC
    int32_t nfps;      // index of the top layer, -1 when empty
    FDSTACK_s fps[FD_MAX_LAYERS];
    urltype urlType;
    int64_t bytesRemain;   // -1 = no limit
    int syserrno;          // errno of the last failing operation
    const char *errcookie; // error text of the gzip or bzip2 layer
    // zlib's texts live only until its next call on the stream: they are
    // kept here, and errcookie points at the copy.
    char errtext[256];
    zolop_s *stats;        // FDSTAT_MAX records
    zolDigestBundle_s *digests;
};

#define FDSANE(fd) assert((fd) && (fd)->magic == FDMAGIC)

// count cut to what a length limit on fd still allows (no limit: count).
inline size_t fdClampToRemaining(const FD_s *fd, size_t count) {
    if (fd->bytesRemain > 0 && static_cast<uint64_t>(fd->bytesRemain) < count)
        return static_cast<size_t>(fd->bytesRemain);
    return count;
}

// Whether the I/O trace or the reference trace is on for fd.
inline bool fdTraceIO(const FD_s *fd) {
    return ((fd ? fd->flags : 0) | _zolio_debug) & ZOLIO_DEBUG_IO;
}
inline bool fdTraceRefs(const FD_s *fd) {
    return ((fd ? fd->flags : 0) | _zolio_debug) & ZOLIO_DEBUG_REFS;
}

// The description of a handle used by the traces (a static buffer).
const char *fdbg(FD_t fd);
// One line of the I/O or reference trace, on standard error.
void fdTrace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Statistics around an operation.
void fdstat_enter(FD_t fd, int opx);
void fdstat_exit(FD_t fd, int opx, ssize_t rc);

// Feeds the digest bundle, if any, timed as the digest operation.
void fdUpdateDigestsInternal(FD_t fd, const void *buf, size_t len);
// Releases the digest bundle, if any.
void fdFreeDigestsInternal(FD_t fd);

// The stream of the topmost layer that is io, or NULL.
void *fdFindStream(FD_t fd, FDIO_t io);
// Forgets a closing stream in its layer (the topmost that is io and holds
// it), with the layer's descriptor.
void fdDetachStream(FD_t fd, FDIO_t io, void *stream);

// Statistics lines printed when a compression layer closes.
void fdPrintCloseStats(FD_t fd, const char *label);

extern const FDIO_s fdio_s, ufdio_s, gzdio_s, bzdio_s, fpio_s;

FD_t gzdFdopen(FD_t fd, const char *fmode);
// Fetches a remote URL into a temporary file and opens it; the file's name
// is removed at once, so the data lives as long as the handle.
FD_t ufdFetchRemote(const char *url, int flags, mode_t mode);
FD_t bzdFdopen(FD_t fd, const char *fmode);
