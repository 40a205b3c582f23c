/*
 * Wraps the system's file calls so that "/@unixroot" paths work on a POSIX host. Each path goes
 * through zolsysMapPath, which swaps the prefix for the directory zolsysUnixRoot finds, and the
 * result is handed to the raw call. $UNIXROOT and the entered-root state are read afresh on each
 * mapping, so the same path can name another place once a root is entered.
 */
#include "platform/zolsys.h"
#include "platform/zolsys_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

// The length without the terminating zero: 10 for "/@unixroot".
constexpr size_t kPrefixLen = sizeof(ZOLSYS_UNIXROOT) - 1;

// The character after the prefix must end the text or be a slash, so "/@unixroot2/x" is an
// ordinary path.
bool hasUnixRootPrefix(const char *path) {
    return path && std::strncmp(path, ZOLSYS_UNIXROOT, kPrefixLen) == 0 &&
           (path[kPrefixLen] == '\0' || path[kPrefixLen] == '/');
}

} // namespace

std::string zolsysUnixRoot() {
    // Inside an entered root, "/@unixroot" is that root's own "/".
    if (zolsysRootEntered())
        return "";
    const char *env = std::getenv("UNIXROOT");
    std::string root = (env && *env) ? env : "/";
    // "/srv/os2//" becomes "/srv/os2"; the size test keeps a lone "/" from becoming empty.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // Callers append a rest that starts with "/", so an empty root gives "/x" where "/" would give
    // "//x".
    if (root == "/")
        return "";
    return root;
}

std::string zolsysMapPath(const char *path) {
    if (!path)
        return std::string();
    if (!hasUnixRootPrefix(path))
        return std::string(path);
    std::string out = zolsysUnixRoot();
    const char *rest = path + kPrefixLen;
    // The bare prefix has no rest to supply the slash, so an empty root must be turned back into
    // "/".
    if (*rest == '\0')
        return out.empty() ? std::string("/") : out;
    out += rest;
    return out;
}

bool zolsysRootIsNone(const char *root) {
    if (!root || !*root)
        return true;
    // The texts are compared as written, so "/@unixroot" means no change of root even when
    // $UNIXROOT names another directory.
    return std::strcmp(root, "/") == 0 || std::strcmp(root, "/@unixroot") == 0 ||
           std::strcmp(root, "/@unixroot/") == 0;
}

// The pointer belongs to a temporary string that lives until the end of the full expression. Use
// it only directly as a call argument; kept in a variable, it would dangle. A null path arrives as
// "".
#define MAPPED(p) zolsysMapPath(p).c_str()

int zolsysOpen(const char *path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(MAPPED(path), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int zolsysStat(const char *path, struct stat *st) { return ::stat(MAPPED(path), st); }
int zolsysLstat(const char *path, struct stat *st) { return ::lstat(MAPPED(path), st); }
int zolsysAccess(const char *path, int mode) { return ::access(MAPPED(path), mode); }
int zolsysMkdir(const char *path, mode_t mode) { return ::mkdir(MAPPED(path), mode); }
int zolsysRmdir(const char *path) { return ::rmdir(MAPPED(path)); }
int zolsysUnlink(const char *path) { return ::unlink(MAPPED(path)); }
int zolsysRename(const char *from, const char *to) {
    return ::rename(MAPPED(from), MAPPED(to));
}
int zolsysLink(const char *from, const char *to) { return ::link(MAPPED(from), MAPPED(to)); }
int zolsysSymlink(const char *target, const char *linkpath) {
    return ::symlink(target, MAPPED(linkpath));
}
ssize_t zolsysReadlink(const char *path, char *buf, size_t size) {
    return ::readlink(MAPPED(path), buf, size);
}
int zolsysChmod(const char *path, mode_t mode) { return ::chmod(MAPPED(path), mode); }
int zolsysChown(const char *path, uid_t uid, gid_t gid) {
    return ::chown(MAPPED(path), uid, gid);
}
int zolsysLchown(const char *path, uid_t uid, gid_t gid) {
    return ::lchown(MAPPED(path), uid, gid);
}
int zolsysUtime(const char *path, const struct utimbuf *times) {
    return ::utime(MAPPED(path), times);
}
int zolsysUtimensat(const char *path, const struct timespec times[2], int flags) {
    return ::utimensat(AT_FDCWD, MAPPED(path), times, flags);
}
int zolsysTruncate(const char *path, off_t length) { return ::truncate(MAPPED(path), length); }
int zolsysMknod(const char *path, mode_t mode, dev_t dev) {
    return ::mknod(MAPPED(path), mode, dev);
}
int zolsysMkfifo(const char *path, mode_t mode) { return ::mkfifo(MAPPED(path), mode); }
DIR *zolsysOpendir(const char *path) { return ::opendir(MAPPED(path)); }

std::string zolsysRealpath(const char *path) {
    // With a null buffer, realpath allocates the result itself, hence the free after copying.
    char *r = ::realpath(MAPPED(path), nullptr);
    if (!r)
        return std::string();
    std::string out(r);
    std::free(r);
    return out;
}

int zolsysStatvfs(const char *path, struct statvfs *st) { return ::statvfs(MAPPED(path), st); }
int zolsysChdir(const char *path) { return ::chdir(MAPPED(path)); }
int zolsysChroot(const char *path) { return ::chroot(MAPPED(path)); }

// Adds the "e" flag, which makes fopen set close-on-exec: "r" becomes "re", and "we" stays as it
// is.
static std::string cloexecMode(const char *mode) {
    std::string m = mode ? mode : "r";
    if (m.find('e') == std::string::npos)
        m += 'e';
    return m;
}

FILE *zolsysFopen(const char *path, const char *mode) {
    return ::fopen(MAPPED(path), cloexecMode(mode).c_str());
}

FILE *zolsysFdopen(int fd, const char *mode) {
    // Standard input, output and error stay inheritable: children (the
    // shell of scriptlets, --pipe) are meant to get them.
    if (fd > STDERR_FILENO) {
        // The current flags are read first so that setting close-on-exec keeps the others.
        int fl = ::fcntl(fd, F_GETFD);
        if (fl >= 0)
            ::fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
    }
    std::string m = mode ? mode : "r";
    return ::fdopen(fd, m.c_str());
}

int zolsysGlob(const char *pattern, int flags, int (*errfunc)(const char *, int), glob_t *g) {
    return ::glob(MAPPED(pattern), flags, errfunc, g);
}

int zolsysMkstemp(std::string &tmpl) {
    std::string host = zolsysMapPath(tmpl.c_str());
    // The call overwrites the XXXXXX in place, so it works on the mapped copy and tmpl stays
    // unchanged on failure.
    int fd = ::mkostemp(host.data(), O_CLOEXEC);
    if (fd >= 0)
        tmpl = host;
    return fd;
}

bool zolsysMkdtemp(std::string &tmpl) {
    std::string host = zolsysMapPath(tmpl.c_str());
    if (!::mkdtemp(host.data()))
        return false;
    tmpl = host;
    return true;
}

// Plain dup would return a descriptor without close-on-exec; the 0 asks for the lowest free
// number.
int zolsysDup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
// Setting the flag within the call leaves no moment in which another thread's fork and exec could
// inherit the ends.
int zolsysPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }
int zolsysClose(int fd) { return ::close(fd); }

size_t zolsysUsableSize(void *block) { return block ? ::malloc_usable_size(block) : 0; }
