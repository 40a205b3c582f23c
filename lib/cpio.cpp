/*
 * Converts archive member headers between struct stat plus a name and fixed-width hexadecimal
 * text, moving the bytes through the caller's cpioIO callbacks. The reader checks magic, fields
 * and name in that order, so st can already be filled when a bad name makes it return a code,
 * while name is set only on success. The writer refuses oversized input before any output, then
 * sends header and name in one call and pads. Padding is worked out from *io->pos, so a callback
 * must advance it before it returns.
 */
#include "lib/cpio.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/sysmacros.h>

#include "core/zolhex.h"
#include "core/zolintl.h"

namespace {

// Field offsets within the header, after the 6-byte magic.
constexpr size_t kMagicSize = 6;
// The order is the layout on disk, since an enumerator is multiplied by the field width to find
// its text. Thirteen fields of 8 digits after the magic give 6 + 13 * 8 = 110, which is
// CPIO_HEADER_SIZE.
enum Field { kIno, kMode, kUid, kGid, kNlink, kMtime, kFilesize, kDevMajor, kDevMinor,
             kRdevMajor, kRdevMinor, kNamesize, kCheck, kFieldCount };
constexpr int kHexBase = 16;
constexpr uint64_t kMaxField = 0xffffffffu;
constexpr size_t kStrerrorSize = 256;

const char *fieldAt(const char *hdr, int field) { return hdr + kMagicSize + field * CPIO_FIELD_SIZE; }

// A field is exactly 8 hexadecimal digits; anything else is a bad header.
bool parseField(const char *hdr, int field, uint32_t *out) {
    const char *s = fieldAt(hdr, field);
    char *end = nullptr;
    unsigned long v = strntoul(s, &end, kHexBase, CPIO_FIELD_SIZE);
    // Stopping early means a character that is no digit: "000001g4" stops after six and is
    // refused, with *out untouched. Eight hexadecimal digits need at most 32 bits, so the cast
    // below loses nothing.
    if (end != s + CPIO_FIELD_SIZE)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

void putField(char *hdr, int field, uint64_t v) {
    char buf[CPIO_FIELD_SIZE + 1];
    // The precision is only a minimum, so the mask is what keeps the text to eight digits:
    // 0x100000001 is stored as 00000001.
    std::snprintf(buf, sizeof buf, "%8.8" PRIx64, v & kMaxField);
    std::memcpy(hdr + kMagicSize + field * CPIO_FIELD_SIZE, buf, CPIO_FIELD_SIZE);
}

size_t padLength(uint64_t pos) {
    // The outer modulo turns a full step of 4 into 0: position 110 needs 2 bytes, position 112
    // none.
    return static_cast<size_t>((CPIO_ALIGN - pos % CPIO_ALIGN) % CPIO_ALIGN);
}

} // namespace

unsigned long strntoul(const char *str, char **endptr, int base, size_t num) {
    unsigned long v = 0;
    size_t i = 0;
    // An unsupported base skips the loop, giving 0 with *endptr at str, as for text without
    // digits. Overflow wraps without being reported, so the caller has to limit num.
    if (base >= 2 && base <= kHexBase) {
        for (; i < num && str[i]; i++) {
            int d = zolHexDigit(str[i]);
            if (d < 0 || d >= base)
                break;
            v = v * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
        }
    }
    if (endptr)
        *endptr = const_cast<char *>(str + i);
    return v;
}

int cpioReadHeader(cpioIO *io, struct stat *st, std::string *name) {
    char hdr[CPIO_HEADER_SIZE];
    int rc = io->read(io->ctx, hdr, sizeof hdr);
    if (rc)
        return rc;
    if (std::memcmp(hdr, CPIO_NEWC_MAGIC, kMagicSize) != 0 &&
        std::memcmp(hdr, CPIO_CRC_MAGIC, kMagicSize) != 0)
        return CPIOERR_BAD_MAGIC;

    uint32_t f[kFieldCount] = {};
    // The loop ends at kNamesize, so the check field is not parsed and cannot make a header bad.
    // st is untouched until these fields have all passed.
    for (int i = kIno; i <= kNamesize; i++)
        if (!parseField(hdr, i, &f[i]))
            return CPIOERR_BAD_HEADER;

    std::memset(st, 0, sizeof *st);
    st->st_ino = f[kIno];
    st->st_mode = f[kMode];
    st->st_uid = f[kUid];
    st->st_gid = f[kGid];
    st->st_nlink = f[kNlink];
    st->st_mtime = f[kMtime];
    st->st_size = static_cast<off_t>(f[kFilesize]);
    st->st_dev = makedev(f[kDevMajor], f[kDevMinor]);
    st->st_rdev = makedev(f[kRdevMajor], f[kRdevMinor]);

    uint64_t namesize = f[kNamesize];
    // The name carries its NUL: an empty field cannot hold one.
    if (namesize == 0 || namesize >= CPIO_NAME_LIMIT)
        return CPIOERR_BAD_HEADER;
    std::string buf(static_cast<size_t>(namesize), '\0');
    rc = io->read(io->ctx, buf.data(), buf.size());
    // Data that ends inside the name is a broken header, so a failed read is renamed here; other
    // codes pass through unchanged, as they do from the first read.
    if (rc)
        return rc == CPIOERR_READ_FAILED ? CPIOERR_BAD_HEADER : rc;
    // A NUL inside the name would make the member's path differ from what
    // every other reader of the archive sees.
    if (buf.back() != '\0' || std::memchr(buf.data(), '\0', buf.size() - 1) != nullptr)
        return CPIOERR_BAD_HEADER;
    buf.pop_back();
    *name = std::move(buf);
    return 0;
}

int cpioWriteHeader(cpioIO *io, const struct stat *st, const char *name) {
    // A negative size becomes a huge unsigned value, so the limit check below refuses it too.
    uint64_t size = static_cast<uint64_t>(st->st_size);
    size_t namesize = std::strlen(name) + 1;
    // The format has 32 bits for both: a larger value would be cut and the
    // archive would lie about what follows.
    if (size > kMaxField || namesize >= CPIO_NAME_LIMIT)
        return CPIOERR_HDR_SIZE;
    std::string out(CPIO_HEADER_SIZE, '0');
    std::memcpy(out.data(), CPIO_NEWC_MAGIC, kMagicSize);
    char *hdr = out.data();
    putField(hdr, kIno, st->st_ino);
    putField(hdr, kMode, st->st_mode);
    putField(hdr, kUid, st->st_uid);
    putField(hdr, kGid, st->st_gid);
    putField(hdr, kNlink, st->st_nlink);
    putField(hdr, kMtime, static_cast<uint64_t>(st->st_mtime));
    putField(hdr, kFilesize, size);
    putField(hdr, kDevMajor, major(st->st_dev));
    putField(hdr, kDevMinor, minor(st->st_dev));
    putField(hdr, kRdevMajor, major(st->st_rdev));
    putField(hdr, kRdevMinor, minor(st->st_rdev));
    putField(hdr, kNamesize, namesize);
    putField(hdr, kCheck, 0);
    out.append(name, namesize); // with its NUL
    int rc = io->write(io->ctx, out.data(), out.size());
    if (rc)
        return rc;
    // For the trailer, 110 bytes of header and 11 of name make 121, so from an aligned start 3
    // bytes follow.
    return cpioWritePad(io);
}

int cpioWriteTrailer(cpioIO *io) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_nlink = 1;
    return cpioWriteHeader(io, &st, CPIO_TRAILER);
}

int cpioReadPad(cpioIO *io) {
    size_t n = padLength(*io->pos);
    if (n == 0)
        return 0;
    char buf[CPIO_ALIGN];
    return io->read(io->ctx, buf, n);
}

int cpioWritePad(cpioIO *io) {
    size_t n = padLength(*io->pos);
    if (n == 0)
        return 0;
    static const char zeros[CPIO_ALIGN] = {};
    return io->write(io->ctx, zeros, n);
}

const char *cpioStrerror(int rc) {
    static char msg[kStrerrorSize];
    // Taken before the translation and formatting calls, which may change errno, and put back at
    // the end for the caller.
    int err = errno;
    const char *s = nullptr;
    switch (rc) {
    case CPIOERR_BAD_MAGIC: s = _("Bad magic"); break;
    case CPIOERR_BAD_HEADER: s = _("Bad/unreadable  header"); break;
    case CPIOERR_HDR_SIZE: s = _("Header size too big"); break;
    case CPIOERR_UNKNOWN_FILETYPE: s = _("Unknown file type"); break;
    case CPIOERR_MISSING_HARDLINK: s = _("Missing hard link(s)"); break;
    case CPIOERR_DIGEST_MISMATCH: s = _("Digest mismatch"); break;
    case CPIOERR_INTERNAL: s = _("Internal error"); break;
    case CPIOERR_UNMAPPED_FILE: s = _("Archive file not in header"); break;
    case CPIOERR_ENOENT: s = std::strerror(ENOENT); break;
    case CPIOERR_ENOTEMPTY: s = std::strerror(ENOTEMPTY); break;
    case CPIOERR_OPEN_FAILED: s = _("open"); break;
    case CPIOERR_CHMOD_FAILED: s = _("chmod"); break;
    case CPIOERR_CHOWN_FAILED: s = _("chown"); break;
    case CPIOERR_WRITE_FAILED: s = _("write"); break;
    case CPIOERR_UTIME_FAILED: s = _("utime"); break;
    case CPIOERR_UNLINK_FAILED: s = _("unlink"); break;
    case CPIOERR_RENAME_FAILED: s = _("rename"); break;
    case CPIOERR_SYMLINK_FAILED: s = _("symlink"); break;
    case CPIOERR_STAT_FAILED: s = _("stat"); break;
    case CPIOERR_LSTAT_FAILED: s = _("lstat"); break;
    case CPIOERR_MKDIR_FAILED: s = _("mkdir"); break;
    case CPIOERR_RMDIR_FAILED: s = _("rmdir"); break;
    case CPIOERR_MKNOD_FAILED: s = _("mknod"); break;
    case CPIOERR_MKFIFO_FAILED: s = _("mkfifo"); break;
    case CPIOERR_LINK_FAILED: s = _("link"); break;
    case CPIOERR_READLINK_FAILED: s = _("readlink"); break;
    case CPIOERR_READ_FAILED: s = _("read"); break;
    case CPIOERR_COPY_FAILED: s = _("copy"); break;
    case CPIOERR_LSETFCON_FAILED: s = _("lsetfilecon"); break;
    case CPIOERR_SETCAP_FAILED: s = _("cap_set_file"); break;
    default: break;
    }
    int n;
    // Codes without a case, CPIOERR_HDR_TRAILER among them, are shown as a number: 24 gives
    // "(error 0x18)".
    if (s)
        n = std::snprintf(msg, sizeof msg, "cpio: %s", s);
    else
        n = std::snprintf(msg, sizeof msg, "cpio: (error 0x%x)", static_cast<unsigned>(rc));
    // snprintf returns the length it wanted, so for a cut text msg + n would lie outside the
    // buffer and the suffix is skipped.
    if (n >= 0 && static_cast<size_t>(n) < sizeof msg && (rc & CPIOERR_CHECK_ERRNO) && err != 0)
        std::snprintf(msg + n, sizeof msg - static_cast<size_t>(n), " failed - %s",
                      std::strerror(err));
    errno = err;
    return msg;
}
