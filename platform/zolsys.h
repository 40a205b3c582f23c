// The platform layer: the one place that calls the operating system's
// path-taking functions. It stands in for the OS/2 runtime's conventions on
// a POSIX host:
//   - a path that is exactly "/@unixroot" or begins with "/@unixroot/" names
//     the same path below the directory in $UNIXROOT ("/" when unset/empty);
//   - a root of "/", "/@unixroot" or "/@unixroot/" means "no change of root";
//   - every descriptor is opened close-on-exec.
// Code outside platform/ calls these wrappers, never the raw calls.
#pragma once

#include <cstdio>
#include <string>
#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <utime.h>

// The written prefix of the Unix-style root.
inline constexpr const char ZOLSYS_UNIXROOT[] = "/@unixroot";

// Maps a "/@unixroot" path to the host path; other paths come back as given.
std::string zolsysMapPath(const char *path);
// The directory "/@unixroot" names: $UNIXROOT without trailing "/", or "".
// (So "/@unixroot/x" maps to zolsysUnixRoot() + "/x".)
std::string zolsysUnixRoot();
// True when a root directory means that no change of root takes place:
// NULL, "", "/", "/@unixroot" or "/@unixroot/".
bool zolsysRootIsNone(const char *root);

// Path-taking calls. Same results and errno as the POSIX calls they wrap.
int zolsysOpen(const char *path, int flags, mode_t mode = 0);
int zolsysStat(const char *path, struct stat *st);
int zolsysLstat(const char *path, struct stat *st);
int zolsysAccess(const char *path, int mode);
int zolsysMkdir(const char *path, mode_t mode);
int zolsysRmdir(const char *path);
int zolsysUnlink(const char *path);
int zolsysRename(const char *from, const char *to);
int zolsysLink(const char *from, const char *to);
int zolsysSymlink(const char *target, const char *linkpath); // target is stored as written
ssize_t zolsysReadlink(const char *path, char *buf, size_t size);
int zolsysChmod(const char *path, mode_t mode);
int zolsysChown(const char *path, uid_t uid, gid_t gid);
int zolsysLchown(const char *path, uid_t uid, gid_t gid);
int zolsysUtime(const char *path, const struct utimbuf *times);
int zolsysUtimensat(const char *path, const struct timespec times[2], int flags);
int zolsysTruncate(const char *path, off_t length);
int zolsysMknod(const char *path, mode_t mode, dev_t dev);
int zolsysMkfifo(const char *path, mode_t mode);
DIR *zolsysOpendir(const char *path);
// Returns the canonical host path, or "" with errno set. No length limit.
std::string zolsysRealpath(const char *path);
int zolsysStatvfs(const char *path, struct statvfs *st);
int zolsysChdir(const char *path);
int zolsysChroot(const char *path);
FILE *zolsysFopen(const char *path, const char *mode);
// Sets close-on-exec on fd, unless it is one of the standard descriptors.
FILE *zolsysFdopen(int fd, const char *mode);
// Pattern is mapped before matching; results name the mapped paths.
int zolsysGlob(const char *pattern, int flags, int (*errfunc)(const char *, int), glob_t *g);
// Template is a "/@unixroot"-style path ending in XXXXXX; on success the
// host path actually created is stored back in tmpl.
int zolsysMkstemp(std::string &tmpl);
bool zolsysMkdtemp(std::string &tmpl);
// Descriptor calls that need no path but must keep close-on-exec.
int zolsysDup(int fd);
int zolsysPipe(int fds[2]);
int zolsysClose(int fd);

// Usable size of a block from malloc/realloc (0 for NULL).
size_t zolsysUsableSize(void *block);
