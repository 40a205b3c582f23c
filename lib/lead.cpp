// The 96-byte lead of a package file: reading, checking and writing.
#include "lib/lead.h"

#include <cerrno>
#include <cstring>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "lib/package_internal.h"

namespace {

// Field offsets of the lead in the file.
constexpr size_t OFF_MAGIC = 0;
constexpr size_t OFF_MAJOR = 4;
constexpr size_t OFF_MINOR = 5;
constexpr size_t OFF_TYPE = 6;
constexpr size_t OFF_ARCH = 8;
constexpr size_t OFF_NAME = 10;
// The name field ends here: 10 + 66 = 76.
constexpr size_t OFF_OS = 76;
constexpr size_t OFF_SIGTYPE = 78;
constexpr size_t OFF_RESERVED = 80;
// Ties the offsets to the struct: 80 + 16 reserved bytes must give 96, so resizing the reserved
// field alone stops the build.
static_assert(OFF_RESERVED + sizeof(zolLead_s::reserved) == ZOL_LEAD_SIZE);

void toFile(const zolLead_s *l, unsigned char *b) {
    memset(b, 0, ZOL_LEAD_SIZE);
    // The magic comes from the constant, not from the struct, so the written block carries it
    // whatever l->magic holds.
    memcpy(b + OFF_MAGIC, ZOL_LEAD_MAGIC, sizeof(ZOL_LEAD_MAGIC));
    b[OFF_MAJOR] = l->major;
    b[OFF_MINOR] = l->minor;
    zolpkg::put16(b + OFF_TYPE, l->type);
    zolpkg::put16(b + OFF_ARCH, l->archnum);
    memcpy(b + OFF_NAME, l->name, sizeof(l->name));
    zolpkg::put16(b + OFF_OS, l->osnum);
    zolpkg::put16(b + OFF_SIGTYPE, l->signature_type);
    memcpy(b + OFF_RESERVED, l->reserved, sizeof(l->reserved));
}

// Copies the fields without judging them; the magic is kept as read so that zolLeadCheck can test
// it. The name is copied as 66 raw bytes, and no terminator is added.
void fromFile(const unsigned char *b, zolLead_s *l) {
    memcpy(l->magic, b + OFF_MAGIC, sizeof(l->magic));
    l->major = b[OFF_MAJOR];
    l->minor = b[OFF_MINOR];
    l->type = zolpkg::get16(b + OFF_TYPE);
    l->archnum = zolpkg::get16(b + OFF_ARCH);
    memcpy(l->name, b + OFF_NAME, sizeof(l->name));
    l->osnum = zolpkg::get16(b + OFF_OS);
    l->signature_type = zolpkg::get16(b + OFF_SIGTYPE);
    memcpy(l->reserved, b + OFF_RESERVED, sizeof(l->reserved));
}

} // namespace

zolLead zolLeadNew(void) {
    auto *l = static_cast<zolLead>(zolCalloc(1, sizeof(zolLead_s)));
    memcpy(l->magic, ZOL_LEAD_MAGIC, sizeof(l->magic));
    l->major = ZOL_LEAD_MAJOR_WRITTEN;
    l->minor = 0;
    l->signature_type = ZOL_LEAD_SIG_HEADERSIG;
    int archnum = 0, osnum = 0;
    zolGetArchInfo(nullptr, &archnum);
    zolGetOsInfo(nullptr, &osnum);
    l->archnum = static_cast<uint16_t>(archnum);
    l->osnum = static_cast<uint16_t>(osnum);
    return l;
}

// Returns null so that a caller can release and clear its pointer in one assignment.
zolLead zolLeadFree(zolLead lead) {
    zolFree(lead);
    return nullptr;
}

zolRC zolLeadRead(FD_t fd, zolLead lead) {
    if (lead == nullptr)
        return ZOLRC_FAIL;
    // Cleared first, so a failed read leaves a zeroed lead, whose magic zolLeadCheck rejects,
    // rather than old contents.
    memset(lead, 0, sizeof(*lead));
    unsigned char b[ZOL_LEAD_SIZE];
    errno = 0;
    ssize_t n = fd ? zolpkg::readFull(fd, b, sizeof(b)) : -1;
    if (n != ZOL_LEAD_SIZE) {
        // Separates a failed read from a short file: 40 bytes without a stream error fall through
        // to the "not a package" result, while a null fd counts as a read error.
        if (n < 0 || (fd && Ferror(fd))) {
            // Saved at once, because the translation and logging calls may change errno.
            int err = errno;
            zolLog(ZOLLOG_ERR, _("read failed: %s (%d)\n"), fd ? Fstrerror(fd) : strerror(err),
                   err);
            return ZOLRC_FAIL;
        }
        zolLog(ZOLLOG_ERR, _("not an zol package\n"));
        return ZOLRC_NOTFOUND;
    }
    fromFile(b, lead);
    return ZOLRC_OK;
}

// The tests run in order and the first failure decides. Only a missing lead or wrong magic gives
// ZOLRC_NOTFOUND; a bad signature type or version gives ZOLRC_FAIL. Major 3 and 4 pass, 2 does
// not, and the minor version is not looked at.
zolRC zolLeadCheck(zolLead lead, const char **msg) {
    const char *why = nullptr;
    zolRC rc = ZOLRC_OK;
    if (lead == nullptr || memcmp(lead->magic, ZOL_LEAD_MAGIC, sizeof(ZOL_LEAD_MAGIC)) != 0) {
        why = _("not an zol package");
        rc = ZOLRC_NOTFOUND;
    } else if (lead->signature_type != ZOL_LEAD_SIG_HEADERSIG) {
        why = _("illegal signature type");
        rc = ZOLRC_FAIL;
    } else if (lead->major != ZOL_LEAD_MAJOR_WRITTEN && lead->major != ZOL_LEAD_MAJOR_NEWEST) {
        why = _("unsupported ZOL package version");
        rc = ZOLRC_FAIL;
    }
    // Also set on success, to null, so the caller never sees a stale reason.
    if (msg != nullptr)
        *msg = why;
    return rc;
}

// The field is an unsigned 16-bit number, so -1 cannot collide with a stored kind.
int zolLeadType(zolLead lead) { return lead ? lead->type : -1; }

zolRC writeLead(FD_t fd, zolLead lead) {
    if (fd == nullptr || lead == nullptr)
        return ZOLRC_FAIL;
    unsigned char b[ZOL_LEAD_SIZE];
    toFile(lead, b);
    // With an item size of 1 the result counts bytes, so a partial write is noticed.
    return Fwrite(b, 1, sizeof(b), fd) == ZOL_LEAD_SIZE ? ZOLRC_OK : ZOLRC_FAIL;
}
