// File calls on paths that must stay below a root directory.
//
// A package names its files by absolute paths, and its payload decides
// what lies on the way to them. Every path given here is resolved below
// the tree's root by the kernel (openat2 with RESOLVE_IN_ROOT): ".." stops
// at the root and a symbolic link, absolute or not, is read as if the root
// were "/", so neither a crafted name nor a planted link reaches a file
// outside. The last component is never followed unless a call says so.
// A path beginning with "/@unixroot" is resolved below the directory that
// "/@unixroot" maps to; every other absolute path below the tree's root.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <vector>

typedef struct zolsysTree_s *zolsysTree;

// Opens the tree on root ("/" or NULL: the whole file system, as after a
// change of root). NULL with errno on failure.
zolsysTree zolsysTreeOpen(const char *root);
zolsysTree zolsysTreeClose(zolsysTree t);

// Each call: the result and errno of the POSIX call it stands for. A path
// whose last component is "", "." or ".." fails with EINVAL (except the
// root itself for lstat, stat and the directory calls on "/").
int zolsysTreeLstat(zolsysTree t, const char *path, struct stat *st);
// Follows a symbolic link at the end, resolving it below the root too.
int zolsysTreeStat(zolsysTree t, const char *path, struct stat *st);
int zolsysTreeMkdir(zolsysTree t, const char *path, mode_t mode);
int zolsysTreeRmdir(zolsysTree t, const char *path);
// Refused with ETXTBSY for a file in use (as zolsysUnlinkUnlessBusy).
int zolsysTreeUnlink(zolsysTree t, const char *path);
int zolsysTreeRename(zolsysTree t, const char *from, const char *to);
int zolsysTreeLink(zolsysTree t, const char *from, const char *to);
int zolsysTreeSymlink(zolsysTree t, const char *target, const char *path);
ssize_t zolsysTreeReadlink(zolsysTree t, const char *path, char *buf, size_t size);
int zolsysTreeMknod(zolsysTree t, const char *path, mode_t mode, dev_t dev);
int zolsysTreeMkfifo(zolsysTree t, const char *path, mode_t mode);
// Owner, mode and times of the entry itself; a symbolic link is never
// followed (chmod of a link fails with ELOOP).
int zolsysTreeLchown(zolsysTree t, const char *path, uid_t uid, gid_t gid);
int zolsysTreeChmod(zolsysTree t, const char *path, mode_t mode);
int zolsysTreeUtimens(zolsysTree t, const char *path, const struct timespec times[2]);
// Opens a file for reading or writing (never through a link at the end),
// close-on-exec: a descriptor, or -1 with errno.
int zolsysTreeOpen(zolsysTree t, const char *path, int flags, mode_t mode);
// The names in a directory (without "." and ".."): 0, or -1 with errno.
int zolsysTreeList(zolsysTree t, const char *dir, std::vector<std::string> *names);
// The host path a path resolves to (its directory resolved, the last
// component as given), for messages and the deferred queue; "" on failure.
std::string zolsysTreeHostPath(zolsysTree t, const char *path);
