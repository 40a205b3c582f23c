// Calls that a caught signal can interrupt. Signal handlers are installed
// without SA_RESTART, so a blocking read, wait or lock wait returns EINTR
// when a signal arrives; these wrappers retry and leave the decision to act
// on the signal to the program's check points.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

// read(2), retried while it fails with EINTR.
ssize_t zolsysRead(int fd, void *buf, size_t count);
// waitpid(2) for one given child, retried while it fails with EINTR.
pid_t zolsysWaitpid(pid_t pid, int *status, int options);
// fcntl(2) record-lock commands (F_SETLK, F_SETLKW, F_GETLK), retried while
// they fail with EINTR (a waiting F_SETLKW is the one that sees it).
int zolsysFcntlLock(int fd, int cmd, struct flock *lock);
