// Removal, rename and close that survive files being in use.
//
// OS/2 cannot remove a file that any process holds open, nor replace a
// busy program by a rename. When the system refuses for that reason, the
// operation is queued in a table shared by every process of the user and
// reported as done; every later close in any of those processes retries
// the queue. The system never calls unlink, rename, close or fclose
// directly: it calls these.
#pragma once

#include <cstdio>

// Like unlink: 0, or -1 with errno.
int deferredUnlink(const char *path);
// Like rename: 0, or -1 with errno.
int deferredRename(const char *oldpath, const char *newpath);
// Closes, then retries the queue; the close's result and errno.
int deferredClose(int fdno);
int deferredFclose(FILE *fp);

// Opens or creates the shared table: 0 or -1.
int pendingOpsAttach();
// Queues a removal (newpath NULL) or a rename: 0, or -1 when the table is
// full, cannot be reached, a path does not fit or the file is gone.
int pendingOpsAdd(const char *path, const char *newpath);
// Retries the queued operations: 0 or -1. The first call of a process
// only attaches the table.
int pendingOpsReplay();

// Entries the table holds at most, and the longest path it stores.
inline constexpr int PENDINGOPS_MAX = 100;
inline constexpr int PENDINGOPS_PATH_MAX = 4096;

// Tests: use the table of another base name (before the first use).
void pendingOpsSetTableName(const char *base);
// Tests: the number of queued entries, -1 when the table cannot be reached.
int pendingOpsCount();
