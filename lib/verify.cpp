/*
 * Compares one file of a package's file set with the disk and reports the differences as bits. The
 * file's lstat mode, its verify flags, its ghost flag and the caller's omit mask first settle
 * which checks apply; each check that remains compares one attribute and sets its own bit in *res.
 * A failed check doesn't stop the later ones, so one call can report several differences. The
 * digest step must come before the size step, because it can replace the size being compared.
 */
#include "lib/verify.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "core/ugid.h"
#include "core/zolfileutil.h"
#include "lib/zoldb.h"
#include "lib/zoltag.h"
#include "platform/zolsys.h"

namespace {

// Checks that mean nothing for a type of file found on disk.
constexpr int NOT_FOR_SPECIAL = ZOLVERIFY_FILEDIGEST | ZOLVERIFY_SIZE | ZOLVERIFY_LINKTO |
                                ZOLVERIFY_MTIME | ZOLVERIFY_CAPS;
constexpr int NOT_FOR_LINK = ZOLVERIFY_FILEDIGEST | ZOLVERIFY_SIZE | ZOLVERIFY_MTIME |
                             ZOLVERIFY_MODE | ZOLVERIFY_CAPS;
constexpr int NOT_FOR_GHOST = ZOLVERIFY_FILEDIGEST | ZOLVERIFY_SIZE | ZOLVERIFY_LINKTO |
                              ZOLVERIFY_MTIME;

constexpr size_t LINK_MAX_BYTES = 1024;
constexpr size_t DIGEST_MAX_BYTES = 64;
constexpr uint16_t MODE_PERMS = 0xfff;

bool skippedState(zolfileState state) {
    return state == ZOLFILE_STATE_REPLACED || state == ZOLFILE_STATE_NOTINSTALLED ||
           state == ZOLFILE_STATE_NETSHARED || state == ZOLFILE_STATE_WRONGCOLOR;
}

// The type found on disk, not the recorded one, picks the mask. A recorded regular file that is
// now a symbolic link loses its digest, size, time and mode checks but keeps the link target
// check.
int checksFor(mode_t diskMode, uint32_t vflags, bool ghost, int omitMask) {
    int checks = static_cast<int>(vflags);
    if (S_ISDIR(diskMode) || S_ISFIFO(diskMode) || S_ISCHR(diskMode) || S_ISBLK(diskMode))
        checks &= ~NOT_FOR_SPECIAL;
    else if (S_ISLNK(diskMode))
        checks &= ~NOT_FOR_LINK;
    else
        checks &= ~ZOLVERIFY_LINKTO;
    if (ghost)
        checks &= ~NOT_FOR_GHOST;
    return checks & ~omitMask & ~ZOLVERIFY_FAILURES;
}

// A modification time may differ when another installed package owns the
// same path: the last one installed wrote it.
bool pathShared(zolts ts, const char *path) {
    zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_BASENAMES, path, 0);
    int owners = 0;
    // Two owners settle the question, so the walk stops there however many more there are.
    while (owners < 2 && zoldbNextIterator(mi))
        owners++;
    zoldbFreeIterator(mi);
    return owners >= 2;
}

// Compares the package's 16-bit device numbers: the archive keeps 8-bit
// majors and minors.
uint16_t packedRdev(dev_t rdev) {
    // Device 8:1 packs to 0x0801. Larger numbers lose their high bits: major 259 keeps 3, so 259:1
    // packs to 0x0301.
    return static_cast<uint16_t>(((major(rdev) & 0xff) << 8) | (minor(rdev) & 0xff));
}

} // namespace

int zolVerifyFile(zolts ts, zolfi fi, int *res, int omitMask, int *err) {
    *res = 0;
    if (err)
        *err = 0;
    // Files in these states pass with no bits set, and the disk isn't touched.
    if (skippedState(zolfiFState(fi)))
        return 0;
    const char *fn = zolfiFN(fi);
    struct stat sb;
    if (!fn || zolsysLstat(fn, &sb) != 0) {
        if (err)
            *err = fn ? errno : ENOENT;
        *res = ZOLVERIFY_LSTATFAIL;
        return 1;
    }
    bool ghost = (zolfiFFlags(fi) & ZOLFILE_GHOST) != 0;
    int checks = checksFor(sb.st_mode, zolfiFVflags(fi), ghost, omitMask);
    uint64_t diskSize = static_cast<uint64_t>(sb.st_size);

    if (checks & ZOLVERIFY_FILEDIGEST) {
        pgpHashAlgo algo = PGPHASHALGO_MD5;
        size_t len = 0;
        const unsigned char *want = zolfiFDigest(fi, &algo, &len);
        // Without a usable recorded digest the check fails and the file isn't read. The upper
        // limit keeps the memcmp below inside got.
        if (!want || len == 0 || len > DIGEST_MAX_BYTES) {
            *res |= ZOLVERIFY_FILEDIGEST;
        } else {
            unsigned char got[DIGEST_MAX_BYTES * 2 + 1];
            size_t readSize = 0;
            if (zolFileDigest(algo, fn, 0, got, &readSize) != 0) {
                *res |= ZOLVERIFY_READFAIL | ZOLVERIFY_FILEDIGEST;
            } else {
                if (memcmp(want, got, len) != 0)
                    *res |= ZOLVERIFY_FILEDIGEST;
                // The size check below now uses the byte count from the digest read instead of
                // st_size.
                diskSize = readSize;
            }
        }
    }
    if (checks & ZOLVERIFY_LINKTO) {
        char target[LINK_MAX_BYTES + 1];
        ssize_t n = zolsysReadlink(fn, target, LINK_MAX_BYTES);
        if (n < 0) {
            *res |= ZOLVERIFY_READLINKFAIL | ZOLVERIFY_LINKTO;
        } else {
            // readlink writes no terminator; the spare byte in target leaves room for one even
            // when n is 1024.
            target[n] = '\0';
            const char *want = zolfiFLink(fi);
            if (!want || strcmp(want, target) != 0)
                *res |= ZOLVERIFY_LINKTO;
        }
    }
    if ((checks & ZOLVERIFY_SIZE) && diskSize != zolfiFSize(fi))
        *res |= ZOLVERIFY_SIZE;
    if (checks & ZOLVERIFY_MODE) {
        uint16_t want = zolfiFMode(fi);
        uint16_t got = static_cast<uint16_t>(sb.st_mode);
        // A ghost compares just the low 12 bits, so recorded 0100644 matches a directory with
        // 040644. Other files must match in type as well.
        if (ghost ? ((want & MODE_PERMS) != (got & MODE_PERMS)) : want != got)
            *res |= ZOLVERIFY_MODE;
    }
    if (checks & ZOLVERIFY_RDEV) {
        mode_t want = zolfiFMode(fi);
        // A device on one side only, or a character device against a block device, fails before
        // the numbers are compared.
        bool chrDiffers = S_ISCHR(want) != S_ISCHR(sb.st_mode);
        bool blkDiffers = S_ISBLK(want) != S_ISBLK(sb.st_mode);
        if (chrDiffers || blkDiffers)
            *res |= ZOLVERIFY_RDEV;
        else if ((S_ISCHR(want) || S_ISBLK(want)) && zolfiFRdev(fi) != packedRdev(sb.st_rdev))
            *res |= ZOLVERIFY_RDEV;
    }
    // The database lookup comes last, so it runs just for files whose time differs.
    if ((checks & ZOLVERIFY_MTIME) && static_cast<uint32_t>(sb.st_mtime) != zolfiFMtime(fi) &&
        !pathShared(ts, fn))
        *res |= ZOLVERIFY_MTIME;
    if (checks & ZOLVERIFY_USER) {
        const char *name = uidToUname(sb.st_uid);
        const char *want = zolfiFUser(fi);
        // An owner id that has no name on this system counts as a mismatch.
        if (!name || !want || strcmp(name, want) != 0)
            *res |= ZOLVERIFY_USER;
    }
    if (checks & ZOLVERIFY_GROUP) {
        const char *name = gidToGname(sb.st_gid);
        const char *want = zolfiFGroup(fi);
        if (!name || !want || strcmp(name, want) != 0)
            *res |= ZOLVERIFY_GROUP;
    }
    return 0;
}
