// Named shared memory under a process-shared mutex, and the "file in use"
// rules of removal and rename.
//
// OS/2 keeps system-wide named shared memory with a shared mutex
// semaphore; here a POSIX shared-memory object per user (its name carries
// the uid, mode 0600) holds a robust process-shared mutex followed by the
// caller's data. OS/2 also refuses to remove or replace a file that is in
// use; Linux refuses only to touch a running program (ETXTBSY).
#pragma once

#include <cstddef>
#include <string>

struct zolsysShared;

// "/<base>-<uid>": the per-user object name for base.
std::string zolsysSharedName(const char *base);

// Opens the object, or creates it when it does not exist (one process at
// a time sizes and initialises it; one that dies doing so leaves the work
// to the next). The caller's data area of size bytes starts zeroed. An
// object that belongs to another user, has group or other access, or has
// another size is refused. NULL on failure (errno set).
zolsysShared *zolsysSharedAttach(const std::string &name, size_t size);
// The caller's data area.
void *zolsysSharedData(zolsysShared *sh);
// Takes the mutex, waiting as long as needed. 0 when taken; 1 when taken
// from a holder that died (the data may be half-changed: check it);
// -1 on failure.
int zolsysSharedLock(zolsysShared *sh);
int zolsysSharedUnlock(zolsysShared *sh);
// Unmaps (the object stays for the other processes).
void zolsysSharedDetach(zolsysShared *sh);
// Removes the object's name (tests clean up with it).
int zolsysSharedRemove(const std::string &name);

// Whether err, from a refused unlink or rename, means that the file is in
// use and the operation may succeed once it is released. On Linux only
// ETXTBSY; EACCES (permission) and EBUSY (a mount point) are final.
bool zolsysIsBusyError(int err);

// unlink and rename as the OS/2 runtime does them: refused with ETXTBSY
// while the file is in use. On Linux a file counts as in use only when the
// kernel says so, unless a check is installed (below).
int zolsysUnlinkUnlessBusy(const char *path);
int zolsysRenameUnlessBusy(const char *from, const char *to);

// Tests: a check that tells whether a host path is in use, for driving
// the deferred queue on a system that never refuses; NULL restores the
// default. Returns the previous check.
typedef bool (*zolsysInUseFn)(const char *hostPath);
zolsysInUseFn zolsysSetInUseCheck(zolsysInUseFn fn);
// Whether the installed check says that a host path is in use (false
// without a check), and whether a check is installed at all.
bool zolsysInUse(const char *hostPath);
bool zolsysHasInUseCheck();
