#include "platform/zolsys_tree.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <stdio.h>
#include <unordered_map>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/zolsys.h"
#include "platform/zolsys_shm.h"

// A run puts many files into few directories: the directories resolved
// last stay open, so that a file's calls do not each resolve its parent
// again. Only calls that can change what a resolved name leads to (a
// removal, a rename, a change of owner or mode) drop them; a name that did
// not resolve is never kept.
constexpr size_t kDirCacheMax = 16;

struct zolsysTree_s {
    int rootFd = -1;     // the tree's root
    int unixRootFd = -1; // what "/@unixroot" maps to, opened on first use
    std::string rootHost;
    // Keyed by the base ('r' root, 'u' "/@unixroot") and the directory.
    std::unordered_map<std::string, int> dirs;
    // The path of the file zolsysTreeOpen made last (O_CREAT|O_EXCL): a
    // regular file, so moving it away changes no resolved directory.
    std::string created;
};

namespace {

constexpr size_t kUnixRootLen = sizeof(ZOLSYS_UNIXROOT) - 1;

long openat2Call(int dirfd, const char *path, int flags, uint64_t resolve) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
    how.resolve = resolve;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

constexpr uint64_t kInRoot = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;

// The descriptor a path is resolved from, and the path relative to it.
int baseOf(zolsysTree t, const char *path, const char **rest) {
    if (std::strncmp(path, ZOLSYS_UNIXROOT, kUnixRootLen) == 0 &&
        (path[kUnixRootLen] == '\0' || path[kUnixRootLen] == '/')) {
        if (t->unixRootFd < 0) {
            std::string host = zolsysMapPath(ZOLSYS_UNIXROOT);
            t->unixRootFd = static_cast<int>(
                openat2Call(AT_FDCWD, host.c_str(), O_PATH | O_DIRECTORY, 0));
            if (t->unixRootFd < 0)
                return -1;
        }
        *rest = path + kUnixRootLen;
        return t->unixRootFd;
    }
    *rest = path;
    return t->rootFd;
}

// A descriptor of the directory holding the last component of path, and
// that component. The descriptor belongs to the tree's directory cache,
// or, when that is full, to the caller.
struct Parent {
    int fd = -1;
    bool owned = false;
    std::string leaf;
    Parent() = default;
    Parent(const Parent &) = delete;
    Parent &operator=(const Parent &) = delete;
    ~Parent() {
        if (owned && fd >= 0)
            ::close(fd);
    }
};

void forgetDirs(zolsysTree t) {
    for (auto &d : t->dirs)
        ::close(d.second);
    t->dirs.clear();
    t->created.clear();
}

// Runs a call that may change what names resolve to, then drops the
// cached directories, keeping the call's errno.
template <class F> auto changing(zolsysTree t, F call) {
    auto r = call();
    int err = errno;
    forgetDirs(t);
    errno = err;
    return r;
}

bool badLeaf(const std::string &leaf) { return leaf.empty() || leaf == "." || leaf == ".."; }

int openParent(zolsysTree t, const char *path, Parent *p, bool second = false) {
    if (!t || !path) {
        errno = EINVAL;
        return -1;
    }
    const char *rest;
    int base = baseOf(t, path, &rest);
    if (base < 0)
        return -1;
    std::string s = rest;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    size_t slash = s.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : s.substr(0, slash);
    p->leaf = slash == std::string::npos ? s : s.substr(slash + 1);
    if (badLeaf(p->leaf)) {
        errno = EINVAL;
        return -1;
    }
    std::string key(1, base == t->rootFd ? 'r' : 'u');
    key += dir;
    auto it = t->dirs.find(key);
    if (it != t->dirs.end()) {
        p->fd = it->second;
        return 0;
    }
    p->fd = static_cast<int>(openat2Call(base, dir.c_str(), O_PATH | O_DIRECTORY, kInRoot));
    if (p->fd < 0)
        return -1;
    // A full cache starts afresh, except for the second directory of a
    // two-path call, whose first may be using one of its descriptors.
    if (t->dirs.size() >= kDirCacheMax && !second) {
        for (auto &d : t->dirs)
            ::close(d.second);
        t->dirs.clear();
    }
    if (t->dirs.size() >= kDirCacheMax)
        p->owned = true;
    else
        t->dirs.emplace(std::move(key), p->fd);
    return 0;
}

// Runs call(directory descriptor, last component) for path.
template <class F> auto atParent(zolsysTree t, const char *path, F call) -> decltype(call(0, "")) {
    Parent p;
    if (openParent(t, path, &p) != 0)
        return -1;
    return call(p.fd, p.leaf.c_str());
}

// Closes a descriptor of our own, keeping the errno of the call before.
void closeKeepingErrno(int fd) {
    int err = errno;
    ::close(fd);
    errno = err;
}

// A descriptor of the whole path, for the calls that accept the root or
// that follow a final link (resolved in the root as well).
int openWhole(zolsysTree t, const char *path, int flags, uint64_t extra) {
    if (!t || !path) {
        errno = EINVAL;
        return -1;
    }
    const char *rest;
    int base = baseOf(t, path, &rest);
    if (base < 0)
        return -1;
    return static_cast<int>(openat2Call(base, *rest ? rest : "/", flags, kInRoot | extra));
}

// Runs call(descriptor) on the whole path, the root itself included.
template <class F> int atWhole(zolsysTree t, const char *path, F call) {
    int fd = openWhole(t, path, O_PATH, 0);
    if (fd < 0)
        return -1;
    int r = call(fd);
    closeKeepingErrno(fd);
    return r;
}

// The /proc entry of one of our descriptors: it names the very inode,
// whatever happens to its path meanwhile.
std::string procFdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string fdPath(int fd) {
    char buf[4096];
    ssize_t n = ::readlink(procFdPath(fd).c_str(), buf, sizeof buf - 1);
    if (n < 0)
        return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

bool isRootPath(zolsysTree t, const char *path) {
    const char *rest;
    if (baseOf(t, path, &rest) < 0)
        return false;
    for (; *rest; rest++)
        if (*rest != '/')
            return false;
    return true;
}

int statVia(zolsysTree t, const char *path, struct stat *st, bool follow) {
    if (follow || isRootPath(t, path))
        return atWhole(t, path, [&](int fd) { return ::fstat(fd, st); });
    return atParent(t, path, [&](int dfd, const char *leaf) {
        return ::fstatat(dfd, leaf, st, AT_SYMLINK_NOFOLLOW);
    });
}

} // namespace

zolsysTree zolsysTreeOpen(const char *root) {
    std::string host = zolsysMapPath(root && *root ? root : "/");
    int fd = static_cast<int>(openat2Call(AT_FDCWD, host.c_str(), O_PATH | O_DIRECTORY, 0));
    if (fd < 0)
        return nullptr;
    auto t = std::make_unique<zolsysTree_s>();
    t->rootFd = fd;
    t->rootHost = host;
    return t.release();
}

zolsysTree zolsysTreeClose(zolsysTree t) {
    if (t) {
        forgetDirs(t);
        if (t->rootFd >= 0)
            ::close(t->rootFd);
        if (t->unixRootFd >= 0)
            ::close(t->unixRootFd);
        std::unique_ptr<zolsysTree_s> owner(t);
    }
    return nullptr;
}

int zolsysTreeLstat(zolsysTree t, const char *path, struct stat *st) {
    return statVia(t, path, st, false);
}

int zolsysTreeStat(zolsysTree t, const char *path, struct stat *st) {
    return statVia(t, path, st, true);
}

int zolsysTreeMkdir(zolsysTree t, const char *path, mode_t mode) {
    return atParent(t, path, [&](int dfd, const char *leaf) { return ::mkdirat(dfd, leaf, mode); });
}

int zolsysTreeRmdir(zolsysTree t, const char *path) {
    Parent p;
    if (openParent(t, path, &p) != 0)
        return -1;
    return changing(t, [&] { return ::unlinkat(p.fd, p.leaf.c_str(), AT_REMOVEDIR); });
}

int zolsysTreeUnlink(zolsysTree t, const char *path) {
    Parent p;
    if (openParent(t, path, &p) != 0)
        return -1;
    if (zolsysHasInUseCheck() && zolsysInUse((fdPath(p.fd) + "/" + p.leaf).c_str())) {
        errno = ETXTBSY;
        return -1;
    }
    return changing(t, [&] { return ::unlinkat(p.fd, p.leaf.c_str(), 0); });
}

int zolsysTreeRename(zolsysTree t, const char *from, const char *to) {
    Parent a, b;
    if (openParent(t, from, &a) != 0 || openParent(t, to, &b, true) != 0)
        return -1;
    if (zolsysHasInUseCheck() && (zolsysInUse((fdPath(a.fd) + "/" + a.leaf).c_str()) ||
                                  zolsysInUse((fdPath(b.fd) + "/" + b.leaf).c_str()))) {
        errno = ETXTBSY;
        return -1;
    }
    // The file just made, moved to a free name: nothing that any kept
    // directory was resolved through has changed.
    if (!t->created.empty() && t->created == from) {
        t->created.clear();
        if (::renameat2(a.fd, a.leaf.c_str(), b.fd, b.leaf.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
    }
    return changing(t, [&] { return ::renameat(a.fd, a.leaf.c_str(), b.fd, b.leaf.c_str()); });
}

int zolsysTreeLink(zolsysTree t, const char *from, const char *to) {
    Parent a, b;
    if (openParent(t, from, &a) != 0 || openParent(t, to, &b, true) != 0)
        return -1;
    return ::linkat(a.fd, a.leaf.c_str(), b.fd, b.leaf.c_str(), 0);
}

int zolsysTreeSymlink(zolsysTree t, const char *target, const char *path) {
    return atParent(t, path,
                    [&](int dfd, const char *leaf) { return ::symlinkat(target, dfd, leaf); });
}

ssize_t zolsysTreeReadlink(zolsysTree t, const char *path, char *buf, size_t size) {
    return atParent(t, path,
                    [&](int dfd, const char *leaf) { return ::readlinkat(dfd, leaf, buf, size); });
}

int zolsysTreeMknod(zolsysTree t, const char *path, mode_t mode, dev_t dev) {
    return atParent(t, path,
                    [&](int dfd, const char *leaf) { return ::mknodat(dfd, leaf, mode, dev); });
}

int zolsysTreeMkfifo(zolsysTree t, const char *path, mode_t mode) {
    return atParent(t, path, [&](int dfd, const char *leaf) { return ::mkfifoat(dfd, leaf, mode); });
}

static int lchownIn(zolsysTree t, const char *path, uid_t uid, gid_t gid) {
    if (isRootPath(t, path))
        return atWhole(t, path,
                       [&](int fd) { return ::fchownat(fd, "", uid, gid, AT_EMPTY_PATH); });
    return atParent(t, path, [&](int dfd, const char *leaf) {
        return ::fchownat(dfd, leaf, uid, gid, AT_SYMLINK_NOFOLLOW);
    });
}

static int chmodIn(zolsysTree t, const char *path, mode_t mode) {
    int fd;
    if (isRootPath(t, path)) {
        fd = openWhole(t, path, O_PATH, 0);
    } else {
        Parent p;
        if (openParent(t, path, &p) != 0)
            return -1;
        fd = ::openat(p.fd, p.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return -1;
    struct stat st;
    int r = ::fstat(fd, &st);
    if (r == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        r = -1;
    } else if (r == 0) {
        // An O_PATH descriptor takes no fchmod; its /proc entry does.
        r = ::chmod(procFdPath(fd).c_str(), mode);
    }
    closeKeepingErrno(fd);
    return r;
}

// A new owner or mode can change who may pass through a directory.
int zolsysTreeLchown(zolsysTree t, const char *path, uid_t uid, gid_t gid) {
    return changing(t, [&] { return lchownIn(t, path, uid, gid); });
}

int zolsysTreeChmod(zolsysTree t, const char *path, mode_t mode) {
    return changing(t, [&] { return chmodIn(t, path, mode); });
}

int zolsysTreeUtimens(zolsysTree t, const char *path, const struct timespec times[2]) {
    if (isRootPath(t, path))
        return atWhole(t, path, [&](int fd) {
            return ::utimensat(AT_FDCWD, procFdPath(fd).c_str(), times, 0);
        });
    return atParent(t, path, [&](int dfd, const char *leaf) {
        return ::utimensat(dfd, leaf, times, AT_SYMLINK_NOFOLLOW);
    });
}

int zolsysTreeOpen(zolsysTree t, const char *path, int flags, mode_t mode) {
    Parent p;
    if (openParent(t, path, &p) != 0)
        return -1;
    int fd;
    do {
        fd = ::openat(p.fd, p.leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        t->created = path;
    return fd;
}

int zolsysTreeList(zolsysTree t, const char *dir, std::vector<std::string> *names) {
    int fd = openWhole(t, dir, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        return -1;
    DIR *d = ::fdopendir(fd);
    if (!d) {
        closeKeepingErrno(fd);
        return -1;
    }
    while (struct dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names->push_back(e->d_name);
    }
    ::closedir(d);
    return 0;
}

std::string zolsysTreeHostPath(zolsysTree t, const char *path) {
    Parent p;
    if (openParent(t, path, &p) != 0)
        return std::string();
    std::string dir = fdPath(p.fd);
    return dir == "/" ? "/" + p.leaf : dir + "/" + p.leaf;
}
