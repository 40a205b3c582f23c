#include "lib/zollock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "core/zoldeferred.h"
#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "platform/zolsys.h"
#include "platform/zolsys_retry.h"

struct zollock_s {
    int fd;
    int openmode; // ZOLLOCK_READ, or ZOLLOCK_READ | ZOLLOCK_WRITE
};

namespace {

constexpr mode_t kLockDirMode = 0755;
constexpr mode_t kLockFileMode = 0644;
constexpr mode_t kLockUmask = 022;

// Fixed by the first lock of the process: every later set, whatever its
// root, locks the same file, so two sets never believe they both hold it.
std::string gLockPath;
bool gLockPathSet = false;

std::string freeString(char *s) {
    std::string out = s ? s : "";
    zolFree(s);
    return out;
}

void fixLockPath(const char *root) {
    std::string macro = freeString(zolExpand("%{?_zollock_path}", nullptr));
    std::string path;
    if (!macro.empty() && macro[0] != '%')
        path = freeString(zolGenPath(root, macro.c_str(), nullptr));
    if (path.empty() || path[0] == '%')
        path = ZOLLOCK_DEFAULT_PATH;
    gLockPath = path;
    gLockPathSet = true;

    std::string dir = gLockPath;
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        dir.resize(slash);
        // Others must reach the file to wait on it read-only, whatever
        // the caller's file-creation mask.
        mode_t oldmask = umask(kLockUmask);
        (void)zolMkpath(dir.c_str(), kLockDirMode, (uid_t)-1, (gid_t)-1);
        umask(oldmask);
    }
}

int openLockFile(int flags) {
    return zolsysOpen(gLockPath.c_str(), flags, kLockFileMode);
}

} // namespace

zollock zollockNew(const char *root) {
    if (!gLockPathSet)
        fixLockPath(root);

    mode_t oldmask = umask(kLockUmask);
    int fd = openLockFile(O_RDWR | O_CREAT);
    int err = errno;
    umask(oldmask);
    int openmode = ZOLLOCK_READ | ZOLLOCK_WRITE;
    if (fd < 0) {
        fd = openLockFile(O_RDONLY);
        if (fd < 0) {
            // The read-write failure says more than the read-only one.
            errno = err;
            return nullptr;
        }
        openmode = ZOLLOCK_READ;
    }
    zollock lock = static_cast<zollock>(zolCalloc(1, sizeof(*lock)));
    lock->fd = fd;
    lock->openmode = openmode;
    return lock;
}

int zollockAcquire(zollock lock, int mode) {
    if (!lock || !(mode & lock->openmode & (ZOLLOCK_READ | ZOLLOCK_WRITE)))
        return 0;
    struct flock info;
    std::memset(&info, 0, sizeof info);
    info.l_type = (mode & ZOLLOCK_READ) ? F_RDLCK : F_WRLCK;
    info.l_whence = SEEK_SET;
    info.l_start = 0;
    info.l_len = 0;
    int cmd = (mode & ZOLLOCK_WAIT) ? F_SETLKW : F_SETLK;
    return zolsysFcntlLock(lock->fd, cmd, &info) == 0 ? 1 : 0;
}

void zollockRelease(zollock lock) {
    if (!lock)
        return;
    struct flock info;
    std::memset(&info, 0, sizeof info);
    info.l_type = F_UNLCK;
    info.l_whence = SEEK_SET;
    (void)zolsysFcntlLock(lock->fd, F_SETLK, &info);
}

zollock zollockFree(zollock lock) {
    if (lock) {
        // The record lock goes with the last descriptor of the file, and
        // only this handle ever opens it.
        (void)deferredClose(lock->fd);
        zolFree(lock);
    }
    return nullptr;
}

const char *zollockPath() { return gLockPathSet ? gLockPath.c_str() : nullptr; }

void zollockForgetPath() {
    gLockPath.clear();
    gLockPathSet = false;
}

zollock zoltsAcquireLock(zolts ts) {
    const char *root = zoltsRootDir(ts);
    if (root == nullptr || zoltsChrootDone(ts))
        root = ZOLSYS_UNIXROOT;

    zollock lock = zollockNew(root);
    if (lock == nullptr) {
        zolLog(ZOLLOG_ERR, _("can't create transaction lock on %s (%s)\n"), zollockPath(),
               std::strerror(errno));
        return nullptr;
    }
    if (zollockAcquire(lock, ZOLLOCK_WRITE))
        return lock;
    if (lock->openmode & ZOLLOCK_WRITE) {
        zolLog(ZOLLOG_WARNING, _("waiting for transaction lock on %s\n"), zollockPath());
        if (zollockAcquire(lock, ZOLLOCK_WRITE | ZOLLOCK_WAIT))
            return lock;
    }
    // A read-only lock file cannot take a write lock: say why.
    int err = (lock->openmode & ZOLLOCK_WRITE) ? errno : EACCES;
    zolLog(ZOLLOG_ERR, _("can't create transaction lock on %s (%s)\n"), zollockPath(),
           std::strerror(err));
    zollockFree(lock);
    return nullptr;
}

zollock zoltsFreeLock(zollock lock) {
    if (lock) {
        zollockRelease(lock);
        zollockFree(lock);
    }
    return nullptr;
}
