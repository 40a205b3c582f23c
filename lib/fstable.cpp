#include "lib/fstable.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "platform/zolsys.h"
#include "platform/zolsys_mount.h"

namespace {

struct FsEntry {
    std::string mntPoint;
    dev_t dev;
};

struct FsTable {
    std::vector<FsEntry> entries;
    std::vector<const char *> names; // NULL-terminated, into entries
    std::unordered_map<dev_t, size_t> byDev;
};

std::unique_ptr<FsTable> gTable;

// A mount point the caller may not see, one whose server is gone, or one
// that vanished or was mounted over since the list was read is no file
// system anything can be installed on.
bool skippableStatError(int err) {
    return err == EACCES || err == ESTALE || err == ENOENT || err == ENOTDIR;
}

int buildTable() {
    std::vector<std::string> points;
    if (zolsysMountPoints(&points) != 0) {
        zolLog(ZOLLOG_ERR, _("failed to stat %s: %s\n"), "/proc/self/mountinfo",
               std::strerror(errno));
        return 1;
    }
    auto table = std::make_unique<FsTable>();
    table->entries.reserve(points.size());
    for (std::string &point : points) {
        struct stat sb;
        if (zolsysStat(point.c_str(), &sb) != 0) {
            int err = errno;
            if (skippableStatError(err))
                continue;
            zolLog(ZOLLOG_ERR, _("failed to stat %s: %s\n"), point.c_str(), std::strerror(err));
            return 1;
        }
        table->entries.push_back({std::move(point), sb.st_dev});
    }
    table->names.reserve(table->entries.size() + 1);
    for (size_t i = 0; i < table->entries.size(); i++) {
        table->names.push_back(table->entries[i].mntPoint.c_str());
        // A device mounted twice (a bind mount) is charged to its first entry.
        table->byDev.emplace(table->entries[i].dev, i);
    }
    table->names.push_back(nullptr);
    gTable = std::move(table);
    return 0;
}

int ensureTable() { return gTable ? 0 : buildTable(); }

// The directory a file's size is charged to: the text before the last "/"
// of an absolute path ("/" for a file at the top), the source directory
// for a relative one.
std::string directoryOf(const char *path) {
    if (path[0] != '/') {
        char *s = zolExpand("%{_sourcedir}", nullptr);
        std::string dir = s ? s : "";
        zolFree(s);
        return dir;
    }
    const char *slash = std::strrchr(path, '/');
    if (slash == path)
        return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

// Strips the last component: "/a/b" -> "/a", "/a" -> "/", "a" -> ".".
std::string parentOf(const std::string &dir) {
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return dir.substr(0, slash);
}

// The device of dir, or of its nearest existing parent: 0, or 1 (logged).
int deviceOf(const std::string &dir, dev_t *dev) {
    std::string probe = dir;
    for (;;) {
        struct stat sb;
        if (zolsysStat(probe.c_str(), &sb) == 0) {
            *dev = sb.st_dev;
            return 0;
        }
        int err = errno;
        std::string up = parentOf(probe);
        if (err != ENOENT || up == probe) {
            zolLog(ZOLLOG_ERR, _("failed to stat %s: %s\n"), probe.c_str(), std::strerror(err));
            return 1;
        }
        probe = up;
    }
}

} // namespace

int zolGetFilesystemList(const char ***listptr, int *num) {
    if (ensureTable() != 0)
        return 1;
    if (listptr)
        *listptr = gTable->names.data();
    if (num)
        *num = static_cast<int>(gTable->entries.size());
    return 0;
}

int zolGetFilesystemUsage(const char **paths, const uint64_t *sizes, int count,
                          uint64_t **usagesPtr, int) {
    if (usagesPtr)
        *usagesPtr = nullptr;
    if (ensureTable() != 0)
        return 1;
    size_t nfs = gTable->entries.size();
    uint64_t *usages = static_cast<uint64_t *>(zolCalloc(nfs ? nfs : 1, sizeof(uint64_t)));
    int rc = 0;
    // Files of a package share few directories: each is looked up once.
    std::unordered_map<std::string, size_t> dirIndex;
    for (int i = 0; i < count && paths && sizes; i++) {
        if (!paths[i])
            continue;
        std::string dir = directoryOf(paths[i]);
        auto it = dirIndex.find(dir);
        size_t ix;
        if (it != dirIndex.end()) {
            ix = it->second;
        } else {
            dev_t dev;
            if (deviceOf(dir, &dev) != 0) {
                rc = 1;
                break;
            }
            auto fs = gTable->byDev.find(dev);
            if (fs == gTable->byDev.end()) {
                zolLog(ZOLLOG_ERR, _("file %s is on an unknown device\n"), dir.c_str());
                rc = 1;
                break;
            }
            ix = fs->second;
            dirIndex.emplace(std::move(dir), ix);
        }
        usages[ix] += sizes[i];
    }
    if (usagesPtr)
        *usagesPtr = usages;
    else
        zolFree(usages);
    return rc;
}

void zolFreeFilesystems() {
    gTable.reset();
}
