// Descriptor handles with a stack of I/O layers.
//
// Every file the system touches goes through an FD_t: a reference-counted
// handle carrying up to 8 layers. Layer 0 is the plain (or URL-aware)
// descriptor; compression layers (gzip, bzip2) and the stdio layer sit on
// top, and the top layer serves reads and writes. Handles also keep
// per-operation statistics and, when one is attached, a bundle of running
// digests fed with every byte read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "core/digest.h"
#include "core/zolsw.h"

struct FD_s;
typedef FD_s *FD_t;

// One I/O layer: a table of 12 operations. An absent operation is NULL.
struct FDIO_s {
    ssize_t (*read)(FD_t fd, void *buf, size_t count);
    ssize_t (*write)(FD_t fd, const void *buf, size_t count);
    int (*seek)(FD_t fd, int64_t offset, int whence);
    int (*close)(FD_t fd);
    FD_t (*ref)(FD_t fd, const char *msg);
    FD_t (*deref)(FD_t fd, const char *msg);
    FD_t (*new_)(const char *msg);
    int (*fileno)(FD_t fd);
    FD_t (*open)(const char *path, int flags, mode_t mode);
    FD_t (*fopen)(const char *path, const char *fmode);
    void *(*ffileno)(FD_t fd);
    int (*fflush)(FD_t fd);
};
typedef const FDIO_s *FDIO_t;

// The five layers; no other layer exists.
extern FDIO_t fdio;  // plain descriptor
extern FDIO_t ufdio; // plain descriptor that also accepts "-" and URLs
extern FDIO_t gzdio; // gzip over the descriptor below
extern FDIO_t bzdio; // bzip2 over the descriptor below
extern FDIO_t fpio;  // stdio stream over the descriptor below

inline constexpr int32_t FDMAGIC = 0x04463138;
inline constexpr int FD_MAX_LAYERS = 8;

// Handle flag bits, also bits of the process-wide debug word.
inline constexpr int32_t ZOLIO_DEBUG_IO = 0x40000000;
inline constexpr int32_t ZOLIO_DEBUG_REFS = 0x20000000;

// The I/O debug word: "--zoliodebug" sets it to all ones.
extern int _zolio_debug;

enum fdOpX {
    FDSTAT_READ = 0,
    FDSTAT_WRITE = 1,
    FDSTAT_SEEK = 2,
    FDSTAT_CLOSE = 3,
    FDSTAT_DIGEST = 4,
    FDSTAT_MAX = 5
};

// Reference-count labels: the caller's name, " at: ", module and line.
#define ZOLIO_STR2(x) #x
#define ZOLIO_STR(x) ZOLIO_STR2(x)
#define ZOLIO_HERE(fn) fn " at: zolio:" ZOLIO_STR(__LINE__)

// Handle management.
FD_t fdNew(const char *msg);
FD_t fdLink(FD_t fd, const char *msg);
FD_t fdFree(FD_t fd, const char *msg);
FD_t fdDup(int fdno);
int fdFileno(FD_t fd);
void *fdGetFILE(FD_t fd);
int64_t fdSize(FD_t fd);
// Pushes a layer: 0, or -1 (the handle's error set to EMFILE) when the
// stack already holds FD_MAX_LAYERS layers or is empty, so a caller never
// goes on as if a layer were there that is not.
int fdPush(FD_t fd, FDIO_t io, void *fp, int fdno);
void fdPop(FD_t fd);
zolop fdOpStats(FD_t fd, int opx);

// Running digests of everything read or written (timed as FDSTAT_DIGEST).
// fdInitDigest adds an algorithm (creating the bundle on first use);
// fdFiniDigest finishes one and hands back its digest as
// zolDigestBundleFinal does (nothing without a bundle). fdSetDigestBundle
// only attaches (or, with NULL, detaches) a bundle; one still attached when
// the handle is freed is freed with it.
void fdInitDigest(FD_t fd, pgpHashAlgo hashalgo, uint32_t flags);
void fdUpdateDigests(FD_t fd, const void *buf, size_t len);
void fdFiniDigest(FD_t fd, pgpHashAlgo hashalgo, void **datap, size_t *lenp, int asAscii);
void fdSetDigestBundle(FD_t fd, zolDigestBundle bundle);
zolDigestBundle fdGetDigestBundle(FD_t fd);

// Plain-layer primitives, used by the layer tables and by header reads.
FD_t fdOpen(const char *path, int flags, mode_t mode);
FD_t ufdOpen(const char *path, int flags, mode_t mode);
ssize_t fdRead(FD_t fd, void *buf, size_t count);
ssize_t fdWrite(FD_t fd, const void *buf, size_t count);
int fdSeek(FD_t fd, int64_t offset, int whence);
int fdClose(FD_t fd);
ssize_t timedRead(FD_t fd, void *buf, size_t count);

// Mode strings: "r", "w" or "a"; then any of "+", "b", "x"; then options
// (compression level and strategy); then "." and a layer name. Fills the
// open flags, the stdio mode, the option text (both at most 19 characters
// plus NUL, so the buffers hold 20) and the layer name (points into mode,
// NULL when absent or empty). Returns 0, or -1 for an invalid mode.
int cvtFmode(const char *mode, char *stdioMode, size_t stdioSize, char *other,
             size_t otherSize, const char **layer, int *flags);

// The calls the rest of the system uses.
FD_t Fopen(const char *path, const char *fmode);
FD_t Fdopen(FD_t fd, const char *fmode);
ssize_t Fread(void *buf, size_t size, size_t nmemb, FD_t fd);
ssize_t Fwrite(const void *buf, size_t size, size_t nmemb, FD_t fd);
int Fseek(FD_t fd, int64_t offset, int whence);
int64_t Ftell(FD_t fd);
int Fclose(FD_t fd);
int Ferror(FD_t fd);
const char *Fstrerror(FD_t fd);
int Fileno(FD_t fd);
int Fflush(FD_t fd);
int Fcntl(FD_t fd, int op, void *lip);

// Reads a whole file ("r.ufdio"): 0 with a NUL-terminated buffer (NULL for
// an empty file) and its length, 1 on a read error or a file larger than
// the cap, 2 when it cannot be opened. The caller frees the buffer with
// zolFree. Regular files are read at their size; pipes and other files
// without a size are read to end of file, up to ZOLIO_SLURP_CAP bytes.
inline constexpr size_t ZOLIO_SLURP_CAP = 262144;
int zolioSlurp(const char *path, uint8_t **bp, ssize_t *blenp);
