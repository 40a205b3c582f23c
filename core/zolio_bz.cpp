// The bzip2 layer: libbz2's stream interface over the descriptor of layer 0.
//
// libbz2's own file calls swallow the errors of the final write at close;
// driving the stream here keeps them, retries short writes and EINTR, and
// reads concatenated streams the way bzip2 -d does.
#include <bzlib.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "core/zoldeferred.h"
#include "core/zolio_internal.h"
#include "platform/zolsys.h"
#include "platform/zolsys_retry.h"

namespace {

// libbz2's texts for its result codes, as its own bzerror gives them.
const char *bzErrorText(int code) {
    switch (code) {
    case BZ_OK:
    case BZ_RUN_OK:
    case BZ_FLUSH_OK:
    case BZ_FINISH_OK:
    case BZ_STREAM_END:
        return "OK";
    case BZ_SEQUENCE_ERROR:
        return "SEQUENCE_ERROR";
    case BZ_PARAM_ERROR:
        return "PARAM_ERROR";
    case BZ_MEM_ERROR:
        return "MEM_ERROR";
    case BZ_DATA_ERROR:
        return "DATA_ERROR";
    case BZ_DATA_ERROR_MAGIC:
        return "DATA_ERROR_MAGIC";
    case BZ_IO_ERROR:
        return "IO_ERROR";
    case BZ_UNEXPECTED_EOF:
        return "UNEXPECTED_EOF";
    case BZ_OUTBUFF_FULL:
        return "OUTBUFF_FULL";
    case BZ_CONFIG_ERROR:
        return "CONFIG_ERROR";
    default:
        return "???";
    }
}

constexpr size_t kBufSize = 65536;

struct BzStream {
    bz_stream strm{};
    int fdno = -1;
    bool writing = false;
    bool active = false; // strm holds an initialised (de)compressor
    bool inputEof = false;
    bool streamEnd = false;
    int blockSize = 9;
    bool small = false;
    int err = BZ_OK; // sticky: the first failure
    std::vector<char> buf = std::vector<char>(kBufSize);
};

BzStream *bzdStream(FD_t fd) { return static_cast<BzStream *>(fdFindStream(fd, bzdio)); }

void bzdSetError(FD_t fd, BzStream *bz, int code, int sysErr = 0) {
    if (bz->err == BZ_OK)
        bz->err = code;
    if (code == BZ_IO_ERROR && sysErr) {
        fd->syserrno = sysErr;
        fd->errcookie = strerror(sysErr);
    } else {
        fd->errcookie = bzErrorText(code);
    }
}

// Writes all of [p, p+n) to the descriptor. 0, or the errno of the failure.
int writeAll(int fdno, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fdno, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno ? errno : EIO;
        }
        if (w == 0)
            return EIO;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// Runs the compressor with action until it has no more output for now;
// writes what it produces. BZ_OK or an error code (sysErr set for I/O).
int compressStep(BzStream *bz, int action, int *sysErr) {
    for (;;) {
        bz->strm.next_out = bz->buf.data();
        bz->strm.avail_out = static_cast<unsigned>(bz->buf.size());
        int ret = BZ2_bzCompress(&bz->strm, action);
        if (ret < 0)
            return ret;
        size_t have = bz->buf.size() - bz->strm.avail_out;
        if (have > 0) {
            int e = writeAll(bz->fdno, bz->buf.data(), have);
            if (e) {
                *sysErr = e;
                return BZ_IO_ERROR;
            }
        }
        if (action == BZ_RUN) {
            if (bz->strm.avail_in == 0)
                return BZ_OK;
        } else if (action == BZ_FINISH) {
            if (ret == BZ_STREAM_END)
                return BZ_OK;
        } else if (ret == BZ_RUN_OK) { // BZ_FLUSH done
            return BZ_OK;
        }
    }
}

// Reads more compressed input once the decompressor has used up what it
// had, retrying EINTR. False on a read error (recorded on the handle).
bool bzdFillInput(FD_t fd, BzStream *bz) {
    if (bz->strm.avail_in > 0 || bz->inputEof)
        return true;
    ssize_t n = zolsysRead(bz->fdno, bz->buf.data(), bz->buf.size());
    if (n < 0) {
        bzdSetError(fd, bz, BZ_IO_ERROR, errno);
        return false;
    }
    if (n == 0)
        bz->inputEof = true;
    bz->strm.next_in = bz->buf.data();
    bz->strm.avail_in = static_cast<unsigned>(n);
    return true;
}

ssize_t bzdRead(FD_t fd, void *buf, size_t count) {
    FDSANE(fd);
    if (fd->bytesRemain == 0)
        return 0;
    BzStream *bz = bzdStream(fd);
    if (!bz)
        return -2;
    if (bz->err != BZ_OK || bz->writing)
        return -1;
    count = fdClampToRemaining(fd, count);
    if (count > INT_MAX / 2)
        count = INT_MAX / 2;
    if (count == 0)
        return 0;
    fdstat_enter(fd, FDSTAT_READ);
    bz->strm.next_out = static_cast<char *>(buf);
    bz->strm.avail_out = static_cast<unsigned>(count);
    int rc = 0;
    while (bz->strm.avail_out > 0) {
        if (bz->streamEnd) {
            // Another stream may follow (bzip2 -d reads them all).
            if (!bzdFillInput(fd, bz)) {
                rc = -1;
                break;
            }
            if (bz->strm.avail_in == 0)
                break; // clean end of file
            char *nextIn = bz->strm.next_in;
            unsigned availIn = bz->strm.avail_in;
            char *nextOut = bz->strm.next_out;
            unsigned availOut = bz->strm.avail_out;
            BZ2_bzDecompressEnd(&bz->strm);
            bz->strm = bz_stream{};
            bz->active = false;
            int ret = BZ2_bzDecompressInit(&bz->strm, 0, bz->small ? 1 : 0);
            if (ret != BZ_OK) {
                bzdSetError(fd, bz, ret);
                rc = -1;
                break;
            }
            bz->active = true;
            bz->strm.next_in = nextIn;
            bz->strm.avail_in = availIn;
            bz->strm.next_out = nextOut;
            bz->strm.avail_out = availOut;
            bz->streamEnd = false;
        }
        if (!bzdFillInput(fd, bz)) {
            rc = -1;
            break;
        }
        unsigned before = bz->strm.avail_out;
        unsigned inBefore = bz->strm.avail_in;
        int ret = BZ2_bzDecompress(&bz->strm);
        if (ret == BZ_STREAM_END) {
            bz->streamEnd = true;
            continue;
        }
        if (ret != BZ_OK) {
            bzdSetError(fd, bz, ret);
            rc = -1;
            break;
        }
        if (bz->inputEof && bz->strm.avail_in == 0 && before == bz->strm.avail_out &&
            inBefore == 0) {
            bzdSetError(fd, bz, BZ_UNEXPECTED_EOF);
            rc = -1;
            break;
        }
    }
    size_t got = count - bz->strm.avail_out;
    // Data decoded before a failure is handed out; the failure shows on
    // the next read and through Ferror.
    if (rc < 0 && got == 0)
        return -1;
    fdstat_exit(fd, FDSTAT_READ, static_cast<ssize_t>(got));
    if (got > 0)
        fdUpdateDigestsInternal(fd, buf, got);
    return static_cast<ssize_t>(got);
}

ssize_t bzdWrite(FD_t fd, const void *buf, size_t count) {
    FDSANE(fd);
    if (fd->bytesRemain == 0)
        return 0;
    BzStream *bz = bzdStream(fd);
    if (!bz)
        return -2;
    if (count == 0)
        return 0;
    if (bz->err != BZ_OK || !bz->writing)
        return -1;
    count = fdClampToRemaining(fd, count);
    if (count > INT_MAX / 2)
        count = INT_MAX / 2;
    fdstat_enter(fd, FDSTAT_WRITE);
    bz->strm.next_in = const_cast<char *>(static_cast<const char *>(buf));
    bz->strm.avail_in = static_cast<unsigned>(count);
    int sysErr = 0;
    int ret = compressStep(bz, BZ_RUN, &sysErr);
    if (ret != BZ_OK) {
        bzdSetError(fd, bz, ret, sysErr);
        return -1;
    }
    fdUpdateDigestsInternal(fd, buf, count);
    fdstat_exit(fd, FDSTAT_WRITE, static_cast<ssize_t>(count));
    return static_cast<ssize_t>(count);
}

int bzdSeek(FD_t, int64_t, int) { return -2; }

int bzdClose(FD_t fd) {
    FDSANE(fd);
    BzStream *bz = bzdStream(fd);
    if (!bz)
        return -2;
    fdDetachStream(fd, bzdio, bz);
    std::unique_ptr<BzStream> owned(bz);
    fdstat_enter(fd, FDSTAT_CLOSE);
    int rc = 0;
    if (bz->active && bz->writing) {
        if (bz->err == BZ_OK) {
            bz->strm.next_in = nullptr;
            bz->strm.avail_in = 0;
            int sysErr = 0;
            int ret = compressStep(bz, BZ_FINISH, &sysErr);
            if (ret != BZ_OK) {
                bzdSetError(fd, bz, ret, sysErr);
                rc = -1;
            }
        } else {
            rc = -1;
        }
        BZ2_bzCompressEnd(&bz->strm);
    } else if (bz->active) {
        BZ2_bzDecompressEnd(&bz->strm);
    }
    if (bz->fdno >= 0 && deferredClose(bz->fdno) != 0 && rc == 0) {
        fd->syserrno = errno;
        fd->errcookie = strerror(errno);
        rc = -1;
    }
    bz->fdno = -1;
    fdstat_exit(fd, FDSTAT_CLOSE, rc);
    if (fdTraceIO(fd))
        fdTrace("==>\tbzdClose(%p) rc %lx %s\n", (void *)fd, (unsigned long)rc, fdbg(fd));
    fdPrintCloseStats(fd, "BZDIO");
    fdFree(fd, "open (bzdClose)");
    return rc;
}

int bzdFlush(FD_t fd) {
    // Like libbz2's bzflush: ending a block early would only cost
    // compression; the data is written out at close.
    return bzdStream(fd) ? 0 : -2;
}

void *bzdFileStream(FD_t fd) { return bzdStream(fd); }

// Parses the mode ("r" or "w", a block size digit, "s" for the small
// decompressor) and starts the stream on fdno. NULL on a bad mode.
BzStream *bzdStart(int fdno, const char *fmode) {
    auto bz = std::make_unique<BzStream>();
    bool haveRW = false;
    for (const char *m = fmode ? fmode : ""; *m; m++) {
        if (*m == 'r' && !haveRW) {
            bz->writing = false;
            haveRW = true;
        } else if ((*m == 'w' || *m == 'a') && !haveRW) {
            bz->writing = true;
            haveRW = true;
        } else if (*m >= '1' && *m <= '9') {
            bz->blockSize = *m - '0';
        } else if (*m == 's') {
            bz->small = true;
        }
    }
    int ret = bz->writing ? BZ2_bzCompressInit(&bz->strm, bz->blockSize, 0, 0)
                          : BZ2_bzDecompressInit(&bz->strm, 0, bz->small ? 1 : 0);
    if (ret != BZ_OK)
        return nullptr;
    bz->active = true;
    bz->fdno = fdno;
    return bz.release();
}

FD_t bzdOpen(const char *path, const char *fmode) {
    bool writing = fmode && (fmode[0] == 'w' || fmode[0] == 'a');
    int flags = writing ? (O_WRONLY | O_CREAT | (fmode[0] == 'a' ? O_APPEND : O_TRUNC)) : O_RDONLY;
    int fdno = zolsysOpen(path, flags, 0666);
    if (fdno < 0)
        return nullptr;
    BzStream *bz = bzdStart(fdno, fmode);
    if (!bz) {
        deferredClose(fdno);
        return nullptr;
    }
    FD_t fd = fdNew("open (bzdOpen)");
    // The stream takes the place of the plain layer (a push onto an
    // empty stack would be refused).
    fd->fps[0] = {bzdio, bz, -1};
    return fd;
}

} // namespace

FD_t bzdFdopen(FD_t fd, const char *fmode) {
    FDSANE(fd);
    int fdno = fd->fps[0].fdno;
    if (fdno < 0 || fd->nfps >= FD_MAX_LAYERS - 1)
        return nullptr;
    BzStream *bz = bzdStart(fdno, fmode);
    if (!bz)
        return nullptr;
    // From here on the compression stream owns the descriptor.
    fd->fps[0].fdno = -1;
    fdPush(fd, bzdio, bz, fdno);
    return fdLink(fd, "bzdFdopen");
}

const FDIO_s bzdio_s = {bzdRead, bzdWrite, bzdSeek, bzdClose, fdLink,        fdFree,
                        fdNew,   fdFileno, nullptr, bzdOpen,  bzdFileStream, bzdFlush};
FDIO_t bzdio = &bzdio_s;
