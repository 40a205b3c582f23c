// Descriptor handles: reference counts, the layer stack, statistics,
// mode strings and the F* calls that dispatch to the top layer.
#include "core/zolio.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zoldeferred.h"
#include "core/zolio_internal.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "core/zolstring.h"
#include "platform/zolsys.h"

// Non-zero makes Fopen and Fdopen trace their steps and fdPrintCloseStats print its figures.
int _zolio_debug = 0;

// One line of the I/O or reference trace, on standard error.
void fdTrace(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// ---------------------------------------------------------------------------
// Description of a handle for the traces.

const char *fdbg(FD_t fd) {
    // One buffer serves all calls, so a result lasts until the next call and a single trace line
    // can use fdbg once. Layers are listed from the top of the stack down.
    static std::string buf;
    buf.clear();
    if (!fd)
        return "";
    char tmp[128];
    if (fd->bytesRemain != -1) {
        snprintf(tmp, sizeof tmp, " clen %d", (int)fd->bytesRemain);
        buf += tmp;
    }
    buf += '\t';
    for (int i = fd->nfps; i >= 0; i--) {
        const FDSTACK_s &fps = fd->fps[i];
        if (i != fd->nfps)
            buf += ' ';
        buf += "| ";
        if (fps.io == fdio)
            snprintf(tmp, sizeof tmp, "FD %d fp %p", fps.fdno, fps.fp);
        else if (fps.io == ufdio)
            snprintf(tmp, sizeof tmp, "UFD %d fp %p", fps.fdno, fps.fp);
        else if (fps.io == gzdio)
            snprintf(tmp, sizeof tmp, "GZD %p fdno %d", fps.fp, fps.fdno);
        else if (fps.io == bzdio)
            snprintf(tmp, sizeof tmp, "BZD %p fdno %d", fps.fp, fps.fdno);
        else if (fps.io == fpio) {
            FILE *fp = static_cast<FILE *>(fps.fp);
            snprintf(tmp, sizeof tmp, "%s %p(%d) fdno %d", fps.fdno < 0 ? "LIBIO" : "FP", fps.fp,
                     fp ? ::fileno(fp) : -1, fps.fdno);
        } else
            snprintf(tmp, sizeof tmp, "??? io %p fp %p fdno %d ???", (const void *)fps.io, fps.fp,
                     fps.fdno);
        buf += tmp;
    }
    return buf.c_str();
}

// ---------------------------------------------------------------------------
// Handle management.

namespace {

// The reference traces: the caller's label, then the handle's layers.
constexpr const char kLinkTrace[] = "--> fd  %p ++ %d %s\n";
constexpr const char kFreeTrace[] = "--> fd  %p -- %d %s\n";

std::string traceLabel(FD_t fd, const char *msg, const char *gap) {
    std::string label = msg ? msg : "";
    label += gap;
    label += fdbg(fd);
    return label;
}

} // namespace

// The handle starts with layer 0 of kind fdio and no descriptor; the opener fills that in. The
// count begins at 0 because the closing fdLink takes the first reference, which belongs to the
// caller. A bytesRemain of -1 means that no limit is being counted.
FD_t fdNew(const char *msg) {
    FD_t fd = static_cast<FD_t>(zolCalloc(1, sizeof(FD_s)));
    fd->nrefs = zol::RefCount(0);
    fd->flags = 0;
    fd->magic = FDMAGIC;
    fd->urlType = URL_IS_UNKNOWN;
    fd->nfps = 0;
    for (FDSTACK_s &fps : fd->fps) {
        fps.io = nullptr;
        fps.fp = nullptr;
        fps.fdno = -1;
    }
    fd->fps[0].io = fdio;
    fd->bytesRemain = -1;
    fd->syserrno = 0;
    fd->errcookie = nullptr;
    fd->stats = static_cast<zolop_s *>(zolCalloc(FDSTAT_MAX, sizeof(zolop_s)));
    fd->digests = nullptr;
    return fdLink(fd, msg);
}

FD_t fdLink(FD_t fd, const char *msg) {
    if (!fd)
        return nullptr;
    bool trace = fdTraceRefs(fd);
    // The label is built just for a trace, which spares each link the cost of describing the
    // layers.
    std::string label = trace ? traceLabel(fd, msg, "  ") : std::string();
    fd->nrefs.link(fd, label.c_str(), trace, kLinkTrace);
    return fd;
}

// Returns fd while other references remain and NULL once the handle is gone, so a caller can tell
// whether it may still touch it. It releases memory and closes no descriptor or stream: that is
// the work of Fclose.
FD_t fdFree(FD_t fd, const char *msg) {
    if (!fd)
        return nullptr;
    FDSANE(fd);
    bool trace = fdTraceRefs(fd);
    std::string label = trace ? traceLabel(fd, msg, " ") : std::string();
    if (fd->nrefs.unlink(fd, label.c_str(), trace, kFreeTrace, zol::RefShown::Before) > 0)
        return fd;
    fd->stats = zolFreeT(fd->stats);
    fdFreeDigestsInternal(fd);
    fd->magic = 0;
    zolFree(fd);
    return nullptr;
}

// The handle owns the duplicate, and fdno stays open for the caller to close, as zolMkTemp does.
// Both numbers share one file position.
FD_t fdDup(int fdno) {
    int nfdno = zolsysDup(fdno);
    if (nfdno < 0)
        return nullptr;
    FD_t fd = fdNew("open (fdDup)");
    fd->fps[0].fdno = nfdno;
    if (fdTraceIO(fd))
        fdTrace("==> fdDup(%d) fd %p %s\n", fdno, (void *)fd, fdbg(fd));
    return fd;
}

// Asks layer 0 alone, while Fileno searches down from the top. The -2 for NULL is distinct from
// -1, a handle without a descriptor.
int fdFileno(FD_t fd) {
    if (!fd)
        return -2;
    return fd->fps[0].fdno;
}

// Gives the top layer's stream whatever its kind; it is a FILE when that layer is fpio.
void *fdGetFILE(FD_t fd) {
    FDSANE(fd);
    return fd->nfps >= 0 ? fd->fps[fd->nfps].fp : nullptr;
}

// This is the size of the file behind the descriptor, so for a compressed stream it counts the
// compressed bytes.
int64_t fdSize(FD_t fd) {
    struct stat st;
    int fdno = Fileno(fd);
    if (fdno < 0 || fstat(fdno, &st) < 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

// nfps is the index of the top layer, not a count: 0 means just the base layer. The call records a
// stream that is already open; on a full stack it records nothing, and the stream is still the
// caller's to close.
int fdPush(FD_t fd, FDIO_t io, void *fp, int fdno) {
    FDSANE(fd);
    if (fd->nfps >= FD_MAX_LAYERS - 1 || fd->nfps < 0) {
        fd->syserrno = EMFILE;
        errno = EMFILE;
        return -1;
    }
    fd->nfps++;
    fd->fps[fd->nfps] = {io, fp, fdno};
    return 0;
}

// Closes nothing, so the layer's stream must be dealt with before. Popping layer 0 leaves nfps at
// -1, the mark of an empty stack.
void fdPop(FD_t fd) {
    FDSANE(fd);
    if (fd->nfps < 0)
        return;
    fd->fps[fd->nfps] = {nullptr, nullptr, -1};
    fd->nfps--;
}

zolop fdOpStats(FD_t fd, int opx) {
    if (!fd || !fd->stats || opx < 0 || opx >= FDSTAT_MAX)
        return nullptr;
    return &fd->stats[opx];
}

void fdstat_enter(FD_t fd, int opx) {
    if (zolop op = fdOpStats(fd, opx))
        zolswEnter(op, 0);
}

// Call it right after the operation, while errno still belongs to it.
void fdstat_exit(FD_t fd, int opx, ssize_t rc) {
    if (!fd)
        return;
    // A read or write also counts bytesRemain down, stopping at 0: with 10 left, 4 bytes leave 6
    // and 20 bytes leave 0. The values 0 and -1 are not changed.
    if (rc == -1)
        fd->syserrno = errno;
    else if (rc > 0 && fd->bytesRemain > 0 && (opx == FDSTAT_READ || opx == FDSTAT_WRITE))
        fd->bytesRemain = rc < fd->bytesRemain ? fd->bytesRemain - rc : 0;
    if (zolop op = fdOpStats(fd, opx))
        zolswExit(op, rc);
}

// The search goes from the top, so of two layers of one kind the upper wins. NULL can also mean
// that the layer was found with its stream detached.
void *fdFindStream(FD_t fd, FDIO_t io) {
    FDSANE(fd);
    for (int i = fd->nfps; i >= 0; i--)
        if (fd->fps[i].io == io)
            return fd->fps[i].fp;
    return nullptr;
}

// Forgets a stream without closing it. The layer stays on the stack with no stream and no
// descriptor, so that neither is used again through it. Both kind and stream must match, and the
// uppermost match is the one cleared.
void fdDetachStream(FD_t fd, FDIO_t io, void *stream) {
    for (int i = fd->nfps; i >= 0; i--) {
        if (fd->fps[i].io == io && fd->fps[i].fp == stream) {
            fd->fps[i].fp = nullptr;
            fd->fps[i].fdno = -1;
            break;
        }
    }
}

void fdPrintCloseStats(FD_t fd, const char *label) {
    if (!fd || !fd->stats || !(_zolio_debug || zollogSetMask(0) > 127))
        return;
    static const struct {
        int opx;
        const char *what;
    } rows[] = {{FDSTAT_READ, "reads"}, {FDSTAT_WRITE, "writes"}};
    for (const auto &row : rows) {
        const zolop_s &op = fd->stats[row.opx];
        if (op.count <= 0)
            continue;
        fprintf(stderr, "%s:", label);
        // The time is split into seconds and a six-digit rest: 2500000 microseconds print as
        // 2.500000.
        fprintf(stderr, "%8d %s, %8ld total bytes in %d.%06d secs\n", op.count, row.what,
                (long)op.bytes, (int)(op.usecs / 1000000), (int)(op.usecs % 1000000));
    }
}

// ---------------------------------------------------------------------------
// Mode strings.

int cvtFmode(const char *mode, char *stdioMode, size_t stdioSize, char *other,
             size_t otherSize, const char **layer, int *flagsp) {
    // For "w9.gzdio" the stdio mode is "w", the other part "9", the layer "gzdio" and the flags
    // are those of a new, emptied file for writing. *layer points into mode and lives as long as
    // that text. It is cleared first and so is defined even on -1; the remaining outputs are
    // written on success.
    if (layer)
        *layer = nullptr;
    if (!mode)
        return -1;
    std::string smode, sother;
    int flags = 0;
    const char *m = mode;
    switch (*m) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    smode += *m++;
    for (; *m && *m != '.'; m++) {
        switch (*m) {
        case '+':
            // Swaps just the access mode: "w+" keeps O_CREAT and O_TRUNC but opens for reading
            // too.
            flags = (flags & ~O_ACCMODE) | O_RDWR;
            // With its NUL the text fits the 20-byte buffers of Fopen and Fdopen. Characters past
            // the limit are dropped from the text, yet their flags still count.
            if (smode.size() < 19)
                smode += *m;
            break;
        case 'b':
            if (smode.size() < 19)
                smode += *m;
            break;
        case 'x':
            flags |= O_EXCL;
            if (smode.size() < 19)
                smode += *m;
            break;
        default:
            // An unknown character is not an error here: it is handed on as an option for the
            // compression layer.
            if (sother.size() < 19)
                sother += *m;
            break;
        }
    }
    if (*m == '.' && m[1] != '\0' && layer)
        *layer = m + 1;
    if (stdioMode && stdioSize)
        zolStrCopyBounded(stdioMode, smode.c_str(), stdioSize);
    if (other && otherSize)
        zolStrCopyBounded(other, sother.c_str(), otherSize);
    if (flagsp)
        *flagsp = flags;
    return 0;
}

// ---------------------------------------------------------------------------
// Opening.

FD_t Fdopen(FD_t ofd, const char *fmode) {
    char stdio[20], other[20];
    const char *end = nullptr;
    int flags = 0;
    FD_t fd = ofd;
    // NULL does not close ofd, which stays with the caller; Fopen depends on this when it cleans
    // up.
    if (!fmode || cvtFmode(fmode, stdio, sizeof stdio, other, sizeof other, &end, &flags) < 0)
        return nullptr;
    FDSANE(fd);
    if (_zolio_debug)
        fdTrace("*** Fdopen(%p,%s) %s\n", (void *)fd, fmode, fdbg(fd));

    // The compression libraries take the stdio mode followed by the options.
    char zstdio[20];
    // "w9b" was split into "wb" and "9" and is joined here as "wb9", with the mode letters in
    // front.
    std::string z = std::string(stdio) + other;
    zolStrCopyBounded(zstdio, z.c_str(), sizeof zstdio);

    if (end) {
        // Layer 0 was chosen at opening, so these two names add nothing. A name that matches none
        // of the branches leaves the handle as it is, too.
        if (!strcmp(end, "fdio") || !strcmp(end, "ufdio")) {
            // already there
        } else if (!strcmp(end, "gzdio") || !strcmp(end, "gzip")) {
            fd = gzdFdopen(fd, zstdio);
        } else if (!strcmp(end, "bzdio") || !strcmp(end, "bzip2")) {
            fd = bzdFdopen(fd, zstdio);
        } else if (!strcmp(end, "fpio")) {
            // A full stack takes no stdio layer: that is a failure, and no
            // stream is opened that no layer would hold.
            if (fd->nfps >= FD_MAX_LAYERS - 1) {
                fd->syserrno = EMFILE;
                return nullptr;
            }
            int fdno = Fileno(fd);
            FILE *fp = fdno >= 0 ? zolsysFdopen(fdno, stdio) : nullptr;
            if (_zolio_debug)
                fdTrace("*** Fdopen fpio fp %p\n", (void *)fp);
            if (!fp)
                return nullptr;
            // The layer below may share the stream; Fclose clears that copy when it closes the
            // fpio layer.
            if (fd->fps[fd->nfps].fp == nullptr)
                fd->fps[fd->nfps].fp = fp;
            // Cannot fail for want of room, as the stack was tested before the stream was opened.
            fdPush(fd, fpio, fp, fdno);
        }
    } else if (other[0] != '\0') {
        // A bare compression level and strategy ("w9", "w6h") means gzip.
        bool levelOnly = true;
        for (const char *o = other; *o; o++)
            if (!strchr("0123456789fh", *o))
                levelOnly = false;
        // One character outside the set, and the file is left uncompressed.
        if (levelOnly)
            fd = gzdFdopen(fd, zstdio);
    }
    if (fd && fdTraceIO(fd))
        fdTrace("==> Fdopen(%p,\"%s\") returns fd %p %s\n", (void *)ofd, fmode, (void *)fd,
                fdbg(fd));
    return fd;
}

FD_t Fopen(const char *path, const char *fmode) {
    // Opens the descriptor first and then lets Fdopen stack the stream named in the mode. Without
    // a layer name, or with "fdio", layer 0 comes from fdOpen; other names, those of the
    // compression layers included, start from ufdOpen.
    char stdio[20], other[20];
    const char *end = nullptr;
    int flags = 0;
    if (!path || !fmode ||
        cvtFmode(fmode, stdio, sizeof stdio, other, sizeof other, &end, &flags) < 0)
        return nullptr;
    const mode_t perms = 0666;
    FD_t fd;
    if (!end || !strcmp(end, "fdio")) {
        if (_zolio_debug)
            fdTrace("*** Fopen fdio path %s fmode %s\n", path, fmode);
        fd = fdOpen(path, flags, perms);
        if (!fd)
            return nullptr;
    } else {
        if (_zolio_debug)
            fdTrace("*** Fopen ufdio path %s fmode %s\n", path, fmode);
        fd = ufdOpen(path, flags, perms);
        if (!fd)
            return nullptr;
    }
    // Fdopen reads the same mode again for the layer and the compression options; for a plain mode
    // it returns fd unchanged.
    FD_t nfd = Fdopen(fd, fmode);
    if (!nfd) {
        // The layer could not be pushed: do not leak the open descriptor.
        int saved = errno;
        Fclose(fd);
        errno = saved;
    }
    return nfd;
}

// ---------------------------------------------------------------------------
// Reading and writing through the top layer.

ssize_t Fread(void *buf, size_t size, size_t nmemb, FD_t fd) {
    // On an fpio layer the result counts items, as fread does; elsewhere it is whatever the
    // layer's read returns for size * nmemb bytes. With a size of 1, as the callers here use, the
    // two fit together. A layer that cannot read gives -2.
    FDSANE(fd);
    if (fdTraceIO(fd))
        fdTrace("==> Fread(%p,%u,%u,%p) %s\n", buf, (unsigned)size, (unsigned)nmemb, (void *)fd,
                fdbg(fd));
    if (fd->fps[fd->nfps].io == fpio) {
        FILE *fp = static_cast<FILE *>(fd->fps[fd->nfps].fp);
        size_t n = fread(buf, size, nmemb, fp);
        // stdio reads past the layer functions, so the digests have to be fed here. n counts items
        // and the digests take bytes, hence n * size.
        if (n > 0)
            fdUpdateDigestsInternal(fd, buf, n * size);
        return static_cast<ssize_t>(n);
    }
    FDIO_t io = fd->fps[fd->nfps].io;
    if (!io || !io->read)
        return -2;
    // Dividing tests the product without computing it, so the test itself cannot overflow; a size
    // of 0 must skip the division.
    if (size && nmemb > SIZE_MAX / size)
        return -1;
    return io->read(fd, buf, size * nmemb);
}

ssize_t Fwrite(const void *buf, size_t size, size_t nmemb, FD_t fd) {
    FDSANE(fd);
    if (fdTraceIO(fd))
        fdTrace("==> Fwrite(%p,%u,%u,%p) %s\n", buf, (unsigned)size, (unsigned)nmemb, (void *)fd,
                fdbg(fd));
    if (fd->fps[fd->nfps].io == fpio) {
        FILE *fp = static_cast<FILE *>(fd->fps[fd->nfps].fp);
        size_t n = fwrite(buf, size, nmemb, fp);
        // The digests cover what stdio has accepted, even if it still sits in the stream's buffer
        // and reaches the file at a later Fflush or Fclose.
        if (n > 0)
            fdUpdateDigestsInternal(fd, buf, n * size);
        return static_cast<ssize_t>(n);
    }
    FDIO_t io = fd->fps[fd->nfps].io;
    if (!io || !io->write)
        return -2;
    if (size && nmemb > SIZE_MAX / size)
        return -1;
    return io->write(fd, buf, size * nmemb);
}

int Fseek(FD_t fd, int64_t offset, int whence) {
    FDSANE(fd);
    if (fdTraceIO(fd))
        fdTrace("==> Fseek(%p,%ld,%d) %s\n", (void *)fd, (long)offset, whence, fdbg(fd));
    if (fd->fps[fd->nfps].io == fpio) {
        FILE *fp = static_cast<FILE *>(fd->fps[fd->nfps].fp);
        // The stream has to do the seek itself: moving the descriptor under it would leave its
        // buffer at the old position.
        return fseeko(fp, static_cast<off_t>(offset), whence);
    }
    FDIO_t io = fd->fps[fd->nfps].io;
    if (!io || !io->seek)
        return -2;
    return io->seek(fd, offset, whence);
}

int64_t Ftell(FD_t fd) {
    if (!fd)
        return -1;
    FDSANE(fd);
    FDIO_t io = fd->fps[fd->nfps].io;
    if (io == fpio) {
        // The stream buffers ahead of its descriptor: ask the stream.
        return static_cast<int64_t>(ftello(static_cast<FILE *>(fd->fps[fd->nfps].fp)));
    }
    if (io == fdio || io == ufdio) {
        int fdno = Fileno(fd);
        if (fdno < 0)
            return -1;
        // Moving by 0 from the current position changes nothing and returns the offset.
        return static_cast<int64_t>(lseek(fdno, 0, SEEK_CUR));
    }
    // Compression layers have no position to report, and -2 tells this from a failing call.
    return -2;
}

// Closes the layers from the top down, so that an upper stream can still write what it holds
// through the descriptor below. The first failure is kept as the result, and the work goes on so
// that the lower layers are closed too.
int Fclose(FD_t fd) {
    FDSANE(fd);
    if (fdTraceIO(fd))
        fdTrace("==> Fclose(%p) %s\n", (void *)fd, fdbg(fd));
    int rc = 0;
    // This extra reference keeps fd alive while closing layers drop theirs; without it the loop
    // could read a freed handle. The fdFree at the end gives it back.
    fd = fdLink(fd, "Fclose");
    while (fd->nfps >= 0) {
        FDSTACK_s &fps = fd->fps[fd->nfps];
        int ec;
        if (fps.io == fpio) {
            FILE *fp = static_cast<FILE *>(fps.fp);
            // The number must be asked for now: after fclose the stream may not be touched.
            int fpno = fp ? ::fileno(fp) : -1;
            ec = fp ? deferredFclose(fp) : 0;
            // fclose closed the descriptor the layers below share: make sure
            // nobody closes that number again (it may already be reused).
            for (int i = fd->nfps - 1; i >= 0; i--) {
                if (fd->fps[i].fp == fp)
                    fd->fps[i].fp = nullptr;
                if (fpno >= 0 && fd->fps[i].fdno == fpno)
                    fd->fps[i].fdno = -1;
            }
            if (fps.fdno == -1) {
                // A stream pushed without a descriptor holds a reference.
                if (!fdFree(fd, "fopencookie (Fclose)"))
                    return rc;
                // Reached when the handle still has references, so the stack can be popped and the
                // next layer closed.
                fdPop(fd);
                continue;
            }
        } else {
            FDIO_t io = fps.io;
            ec = (io && io->close) ? io->close(fd) : -2;
        }
        if (fd->nfps == 0) {
            // Layer 0 reports -2 when a layer above owned and closed the
            // descriptor; a real close failure of its own is reported.
            if (ec && ec != -2 && rc == 0)
                rc = ec;
            break;
        }
        // Unlike at layer 0, a -2 from an upper layer counts as a failure here.
        if (ec && rc == 0)
            rc = ec;
        fdPop(fd);
    }
    fdFree(fd, "Fclose");
    return rc;
}

// Looks from the top layer down and stops at the first one in error. For plain descriptors it
// tests just whether one is open, so a failed read does not show: callers such as zolFileDigest
// also check the result of Fread.
int Ferror(FD_t fd) {
    if (!fd)
        return -1;
    FDSANE(fd);
    int rc = 0;
    for (int i = fd->nfps; rc == 0 && i >= 0; i--) {
        const FDSTACK_s &fps = fd->fps[i];
        if (fps.io == fpio) {
            rc = fps.fp ? ferror(static_cast<FILE *>(fps.fp)) : -1;
        } else if (fps.io == gzdio || fps.io == bzdio) {
            // Either a saved errno or a message from the compression library marks the stream as
            // failed.
            rc = (fd->syserrno || fd->errcookie) ? -1 : 0;
            i--; // the descriptor below belongs to the compression stream
        } else {
            rc = (fd->fps[0].fdno < 0) ? -1 : 0;
        }
    }
    if (fdTraceIO(fd))
        fdTrace("==> Ferror(%p) rc %d %s\n", (void *)fd, rc, fdbg(fd));
    return rc;
}

// A NULL handle stands for a failed open, so errno must not have changed since. For compression
// layers the library's own message goes before the saved errno. No error gives "", not NULL.
const char *Fstrerror(FD_t fd) {
    if (!fd)
        return errno ? strerror(errno) : "";
    FDSANE(fd);
    FDIO_t io = fd->fps[fd->nfps].io;
    if (io == gzdio || io == bzdio)
        return fd->errcookie ? fd->errcookie : (fd->syserrno ? strerror(fd->syserrno) : "");
    return fd->syserrno ? strerror(fd->syserrno) : "";
}

// Takes the first descriptor found from the top down, so layers that hold -1 are passed over; -1
// comes back when none has one.
int Fileno(FD_t fd) {
    if (!fd)
        return -1;
    FDSANE(fd);
    int rc = -1;
    for (int i = fd->nfps; rc == -1 && i >= 0; i--)
        rc = fd->fps[i].fdno;
    if (fdTraceIO(fd))
        fdTrace("==> Fileno(%p) rc %d %s\n", (void *)fd, rc, fdbg(fd));
    return rc;
}

int Fflush(FD_t fd) {
    if (!fd)
        return -1;
    FDSANE(fd);
    const FDSTACK_s &top = fd->fps[fd->nfps];
    if (top.io == fpio)
        return fflush(static_cast<FILE *>(top.fp));
    if ((top.io == gzdio || top.io == bzdio) && top.io->fflush)
        return top.io->fflush(fd);
    // Plain descriptor layers hold no buffered data here, so there is nothing to do and the call
    // succeeds.
    return 0;
}

// Without a descriptor, -1 is passed on and fcntl refuses it with EBADF.
int Fcntl(FD_t fd, int op, void *lip) { return fcntl(Fileno(fd), op, lip); }

// ---------------------------------------------------------------------------
// Reading a whole file.

int zolioSlurp(const char *path, uint8_t **bp, ssize_t *blenp) {
    // Returns 0, 2 when the file cannot be opened, or 1 when reading or closing fails or the data
    // exceeds the cap. The outputs are cleared first and stay NULL and 0 on failure. An empty file
    // succeeds with a NULL buffer and length 0, so test the result and not the pointer.
    if (bp)
        *bp = nullptr;
    if (blenp)
        *blenp = 0;
    FD_t fd = Fopen(path, "r.ufdio");
    if (!fd || Ferror(fd)) {
        if (fd)
            Fclose(fd);
        return 2;
    }
    struct stat st;
    int fdno = Fileno(fd);
    // The size from fstat is relied on for regular files alone; for a pipe or device it does not
    // tell how much will come.
    bool known = fdno >= 0 && fstat(fdno, &st) == 0 && S_ISREG(st.st_mode);
    int rc = 0;
    uint8_t *b = nullptr;
    ssize_t blen = 0;
    if (known) {
        int64_t size = static_cast<int64_t>(st.st_size);
        // The upper bound keeps size + 1, the room for the closing NUL, from wrapping to 0.
        if (size > 0 && static_cast<uint64_t>(size) < SIZE_MAX) {
            b = static_cast<uint8_t *>(zolMalloc(static_cast<size_t>(size) + 1));
            ssize_t nb = Fread(b, 1, static_cast<size_t>(size), fd);
            // A file that became shorter since fstat yields fewer bytes and is a failure, not a
            // short success.
            if (nb != size || Ferror(fd))
                rc = 1;
            else
                blen = nb;
        }
    } else {
        // A pipe, a terminal or a device has no size: read to end of file,
        // and refuse rather than cut what does not fit.
        std::string data;
        char chunk[8192];
        for (;;) {
            ssize_t nb = Fread(chunk, 1, sizeof chunk, fd);
            if (nb < 0) {
                rc = 1;
                break;
            }
            if (nb == 0)
                break;
            // Tested before appending, so the collected data stays within the cap; exactly
            // ZOLIO_SLURP_CAP bytes are still accepted.
            if (data.size() + static_cast<size_t>(nb) > ZOLIO_SLURP_CAP) {
                rc = 1;
                break;
            }
            data.append(chunk, static_cast<size_t>(nb));
        }
        if (rc == 0 && Ferror(fd))
            rc = 1;
        if (rc == 0 && !data.empty()) {
            b = static_cast<uint8_t *>(zolMalloc(data.size() + 1));
            memcpy(b, data.data(), data.size());
            blen = static_cast<ssize_t>(data.size());
        }
    }
    // Both buffers have one byte more than the data. After a failed read blen is still 0, so the
    // NUL goes to the first byte.
    if (b)
        b[blen] = '\0';
    if (Fclose(fd) != 0 && rc == 0)
        rc = 1;
    // Partial data is not handed out: the buffer is dropped even when just the close failed.
    if (rc != 0) {
        b = zolFreeT(b);
        blen = 0;
    }
    if (bp)
        *bp = b;
    else
        zolFree(b);
    if (blenp)
        *blenp = blen;
    return rc;
}
