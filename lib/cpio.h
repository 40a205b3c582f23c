// The payload archive: cpio members in the new ASCII format ("newc"),
// each a 110-byte header of hexadecimal fields, the member name and its
// data, every part aligned to 4 bytes from the start of the archive, ended
// by a member named "TRAILER!!!". Also the archive error codes that the
// file and package state machines return, and their texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

// Archive error codes. CPIOERR_CHECK_ERRNO marks the codes whose failing
// system call left errno to explain them.
enum cpioErrorReturns_e : int {
    CPIOERR_CHECK_ERRNO = 0x8000,
    CPIOERR_BAD_MAGIC = 2,
    CPIOERR_BAD_HEADER = 3,
    CPIOERR_HDR_SIZE = 23,
    CPIOERR_HDR_TRAILER = 24, // end of archive; no error for callers
    CPIOERR_UNKNOWN_FILETYPE = 25,
    CPIOERR_MISSING_HARDLINK = 26,
    CPIOERR_DIGEST_MISMATCH = 27,
    CPIOERR_INTERNAL = 28,
    CPIOERR_UNMAPPED_FILE = 29,
    CPIOERR_ENOENT = 30,
    CPIOERR_ENOTEMPTY = 31,
    CPIOERR_OPEN_FAILED = 4 | CPIOERR_CHECK_ERRNO,
    CPIOERR_CHMOD_FAILED = 5 | CPIOERR_CHECK_ERRNO,
    CPIOERR_CHOWN_FAILED = 6 | CPIOERR_CHECK_ERRNO,
    CPIOERR_WRITE_FAILED = 7 | CPIOERR_CHECK_ERRNO,
    CPIOERR_UTIME_FAILED = 8 | CPIOERR_CHECK_ERRNO,
    CPIOERR_UNLINK_FAILED = 9 | CPIOERR_CHECK_ERRNO,
    CPIOERR_RENAME_FAILED = 10 | CPIOERR_CHECK_ERRNO,
    CPIOERR_SYMLINK_FAILED = 11 | CPIOERR_CHECK_ERRNO,
    CPIOERR_STAT_FAILED = 12 | CPIOERR_CHECK_ERRNO,
    CPIOERR_LSTAT_FAILED = 13 | CPIOERR_CHECK_ERRNO,
    CPIOERR_MKDIR_FAILED = 14 | CPIOERR_CHECK_ERRNO,
    CPIOERR_RMDIR_FAILED = 15 | CPIOERR_CHECK_ERRNO,
    CPIOERR_MKNOD_FAILED = 16 | CPIOERR_CHECK_ERRNO,
    CPIOERR_MKFIFO_FAILED = 17 | CPIOERR_CHECK_ERRNO,
    CPIOERR_LINK_FAILED = 18 | CPIOERR_CHECK_ERRNO,
    CPIOERR_READLINK_FAILED = 19 | CPIOERR_CHECK_ERRNO,
    CPIOERR_READ_FAILED = 20 | CPIOERR_CHECK_ERRNO,
    CPIOERR_COPY_FAILED = 21 | CPIOERR_CHECK_ERRNO,
    CPIOERR_LSETFCON_FAILED = 22 | CPIOERR_CHECK_ERRNO,
    CPIOERR_SETCAP_FAILED = 32 | CPIOERR_CHECK_ERRNO,
};

inline constexpr size_t CPIO_HEADER_SIZE = 110;
inline constexpr size_t CPIO_FIELD_SIZE = 8;
inline constexpr size_t CPIO_ALIGN = 4;
inline constexpr const char CPIO_NEWC_MAGIC[] = "070701";
inline constexpr const char CPIO_CRC_MAGIC[] = "070702";
inline constexpr const char CPIO_TRAILER[] = "TRAILER!!!";
// A member name (with its NUL) must be shorter than this: the state
// machine reads names into its 64 KiB buffer.
inline constexpr size_t CPIO_NAME_LIMIT = 65536;

// Where archive bytes come from and go to. read and write move exactly n
// bytes or give a code (CPIOERR_READ_FAILED, CPIOERR_WRITE_FAILED); both
// keep *pos, the archive position, up to date.
struct cpioIO {
    void *ctx;
    int (*read)(void *ctx, void *buf, size_t n);
    int (*write)(void *ctx, const void *buf, size_t n);
    const uint64_t *pos;
};

// Parses at most num characters of str as a number in base (2..16)
// without sign, blanks or prefix; *endptr (when given) points where the
// digits stopped.
unsigned long strntoul(const char *str, char **endptr, int base, size_t num);

// Reads one member header and its name: 0 with st (ino, mode, uid, gid,
// nlink, mtime, size, dev, rdev) and name filled, or a code. The padding
// before the header and after the name is the caller's.
int cpioReadHeader(cpioIO *io, struct stat *st, std::string *name);
// Writes a member header for st and name, then pads to 4 bytes.
int cpioWriteHeader(cpioIO *io, const struct stat *st, const char *name);
// Writes the trailer member, then pads to 4 bytes.
int cpioWriteTrailer(cpioIO *io);
// Reads (discarding) or writes NUL bytes up to the next multiple of 4.
int cpioReadPad(cpioIO *io);
int cpioWritePad(cpioIO *io);

// "cpio: " and the code's text, with " failed - " and the system's text
// when the code has CPIOERR_CHECK_ERRNO and errno is set. Valid until the
// next call.
const char *cpioStrerror(int rc);
