// The disk-space table: blocks and inodes needed per file system, and the
// shortage problems.
#include "lib/disktable.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "core/zollog.h"
#include "lib/transfiles.h"
#include "lib/zolps.h"
#include "lib/zolte.h"
#include "lib/zolfi.h"
#include "platform/zolsys.h"
#include "platform/zolsys_mount.h"

namespace {

// The margin of the shortage test: a need counts as its 21/20.
constexpr int64_t kMarginNum = 21;
constexpr int64_t kMarginDen = 20;

// Takes ownership of the table; null is accepted.
void freeTable(zolDiskSpaceInfo dsi) {
    std::unique_ptr<zolDiskSpaceInfo_s> owned(dsi);
}

// Devices as fingerprints carry them: their low 32 bits.
bool sameDevice(uint64_t a, uint64_t b) {
    // Comparing the low halves lets a full st_dev match a shortened number: 0x100000801 and 0x801
    // count as the same device.
    return static_cast<uint32_t>(a) == static_cast<uint32_t>(b);
}

int64_t blocks(int64_t size, int64_t bsize) {
    if (size <= 0)
        return 0;
    // Rounds up without adding to size first, which could overflow: 4097 bytes in 4096-byte blocks
    // give 1 + 1 = 2. bsize must not be 0, which zoltsCreateDSIEntry ensures with its fallback of
    // 512.
    return size / bsize + (size % bsize != 0);
}

int64_t adj(int64_t x) {
    // Needs are bounded far below INT64_MAX / 21 (2^32 files of 2^32
    // bytes in blocks of at least 512), but a table is kept correct for any
    // value.
    __int128 r = static_cast<__int128>(x) * kMarginNum / kMarginDen;
    // The product is formed in 128 bits and clamped here, so a huge need saturates instead of
    // wrapping to a small or negative one. The division truncates: 100 becomes 105, but 19 stays
    // 19.
    if (r > std::numeric_limits<int64_t>::max())
        return std::numeric_limits<int64_t>::max();
    if (r < std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

// A shortage is reported as an unsigned number, so negative values become 0 and oversized ones the
// maximum.
uint64_t clampBytes(__int128 x) {
    if (x < 0)
        return 0;
    if (x > static_cast<__int128>(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(x);
}

// The mount point of the file system of dirName (on device dev): the
// last directory of its resolved path that still lies on dev.
std::string mountPoint(const char *dirName, uint64_t dev) {
    std::string path = zolsysRealpath(dirName);
    if (path.empty())
        path = dirName;
    // Climbs one directory at a time until the parent lies on another device. With /var mounted
    // separately, /var/lib/x goes to /var/lib, then /var, and stops there because / differs.
    for (;;) {
        size_t cut = path.rfind('/');
        if (cut == std::string::npos)
            return dirName;
        struct stat sb;
        if (cut == 0) {
            if (zolsysStat("/", &sb) == 0 && sb.st_dev != dev)
                return path;
            return "/";
        }
        std::string up = path.substr(0, cut);
        // A parent that cannot be examined counts as being on the same device, so the climb goes
        // on.
        if (zolsysStat(up.c_str(), &sb) == 0 && sb.st_dev != dev)
            return path;
        path = up;
    }
}

// Creates the problem set on the first shortage, so a run without one leaves ts->probs as it was.
zolps problems(zolts ts) {
    if (!ts->probs)
        ts->probs = zolpsCreate();
    return ts->probs;
}

} // namespace

// With the disk-space filter set no table is made, and without a table the update and check
// functions below return at once.
void zoltsInitDSI(zolts ts) {
    if (!ts || (ts->ignoreSet & ZOLPROB_FILTER_DISKSPACE))
        return;
    // Hands the deleter out through a function pointer, set before the first table is allocated.
    zoltsFreeDiskTable = freeTable;
    freeTable(ts->dsi);
    ts->dsi = std::make_unique<zolDiskSpaceInfo_s>().release();
}

void zoltsFreeDSI(zolts ts) {
    if (!ts)
        return;
    freeTable(ts->dsi);
    ts->dsi = nullptr;
    // The overlaps are dropped even when there was no table.
    zolOverlapsDrop(ts);
}

// Returns null when the file system cannot be queried, dirName is not on dev, or index lies past
// the end. The pointer refers into the entries vector, so a later insertion can invalidate it.
zolDiskSpaceEntry *zoltsCreateDSIEntry(zolts ts, uint64_t dev, const char *dirName, int index) {
    if (!ts || !ts->dsi || !dirName || index < 0)
        return nullptr;
    zolsysFsSpace space;
    struct stat sb;
    if (zolsysGetFsSpace(dirName, &space) != 0 || zolsysStat(dirName, &sb) != 0)
        return nullptr;
    if (!sameDevice(sb.st_dev, dev))
        return nullptr;
    std::vector<zolDiskSpaceEntry> &entries = ts->dsi->entries;
    if (static_cast<size_t>(index) > entries.size())
        return nullptr;
    entries.insert(entries.begin() + index, zolDiskSpaceEntry{});
    zolDiskSpaceEntry &e = entries[static_cast<size_t>(index)];
    // Stores the full device number from stat, since dev may carry only the low 32 bits and
    // mountPoint compares full numbers.
    e.dev = sb.st_dev;
    e.bsize = space.bsize > 0 ? space.bsize : 512;
    e.bavail = space.bavail;
    e.iavail = space.iavail;
    e.mntPoint = mountPoint(dirName, sb.st_dev);
    zolLog(ZOLLOG_DEBUG, "0x%08x %8lld %12lld %12lld %s\n", static_cast<unsigned>(e.dev),
           static_cast<long long>(e.bsize), static_cast<long long>(e.bavail),
           static_cast<long long>(e.iavail), e.mntPoint.c_str());
    return &e;
}

void zoltsUpdateDSI(zolts ts, uint64_t dev, const char *dirName, int64_t fileSize,
                    int64_t prevSize, int64_t fixupSize, int action) {
    if (!ts || !ts->dsi)
        return;
    zolDiskSpaceEntry *e = nullptr;
    for (zolDiskSpaceEntry &x : ts->dsi->entries)
        if (sameDevice(x.dev, dev)) {
            e = &x;
            break;
        }
    // The first change on a device adds its entry at the end. If that fails, the change is not
    // counted.
    if (!e)
        e = zoltsCreateDSIEntry(ts, dev, dirName, static_cast<int>(ts->dsi->entries.size()));
    if (!e)
        return;

    switch (action) {
    case FA_BACKUP:
    case FA_SAVE:
    case FA_ALTNAME:
        e->ineeded++;
        e->bneeded += blocks(fileSize, e->bsize);
        break;
    case FA_CREATE:
        // Each size is rounded to blocks separately: replacing 5000 bytes with 10000 in 4096-byte
        // blocks adds 3 - 2 = 1 block.
        e->bneeded += blocks(fileSize, e->bsize) - blocks(prevSize, e->bsize);
        break;
    case FA_ERASE:
        e->ineeded--;
        e->bneeded -= blocks(fileSize, e->bsize);
        break;
    default:
        break;
    }
    // Applied whatever the action was, including those that the switch leaves alone.
    if (fixupSize)
        e->bneeded -= blocks(fixupSize, e->bsize);

    // A need that falls is reported again once it grows past the need
    // last reported.
    if (e->bneeded < e->obneeded)
        e->obneeded = e->bneeded;
    // After a report at 50 inodes and a fall to 30 the mark is 30, so a rise to 31 is reported
    // again if space is still short.
    if (e->ineeded < e->oineeded)
        e->oineeded = e->ineeded;
}

// Meant to follow the updates for te's files, since any new shortage is recorded against te.
// Elements without files are passed over.
void zoltsCheckDSIProblems(zolts ts, zolte te) {
    if (!ts || !ts->dsi || ts->dsi->entries.empty() || !te)
        return;
    zolfi fi = zolteFI(te);
    if (zolfiFC(fi) <= 0)
        return;
    for (zolDiskSpaceEntry &e : ts->dsi->entries) {
        // A negative bavail turns the test off. With 100 blocks available a need of 96 counts as
        // 100 and passes, while 97 counts as 101 and is reported as one block, in bytes. The
        // obneeded comparison stops later elements from repeating a shortage that has not grown.
        if (e.bavail >= 0 && adj(e.bneeded) > e.bavail && e.bneeded > e.obneeded) {
            __int128 bytes = (static_cast<__int128>(adj(e.bneeded)) - e.bavail) * e.bsize;
            zolpsAppend(problems(ts), ZOLPROB_DISKSPACE, zolteNEVRA(te), zolteKey(te),
                        e.mntPoint.c_str(), nullptr, nullptr, clampBytes(bytes));
            e.obneeded = e.bneeded;
        }
        // Inodes follow the same rule but have a filter of their own, and the shortage is a count
        // rather than bytes.
        if (e.iavail >= 0 && adj(e.ineeded) > e.iavail && e.ineeded > e.oineeded &&
            !(ts->ignoreSet & ZOLPROB_FILTER_DISKNODES)) {
            __int128 nodes = static_cast<__int128>(adj(e.ineeded)) - e.iavail;
            zolpsAppend(problems(ts), ZOLPROB_DISKNODES, zolteNEVRA(te), zolteKey(te),
                        e.mntPoint.c_str(), nullptr, nullptr, clampBytes(nodes));
            e.oineeded = e.ineeded;
        }
    }
}
