/*
 * Repeats a system call while it fails with EINTR and passes on other results, a short read
 * included, with errno as the call left it.
 */
#include "platform/zolsys_retry.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

ssize_t zolsysRead(int fd, void *buf, size_t count) {
    ssize_t n;
    do {
        n = ::read(fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

pid_t zolsysWaitpid(pid_t pid, int *status, int options) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, options);
    } while (r < 0 && errno == EINTR);
    return r;
}

int zolsysFcntlLock(int fd, int cmd, struct flock *lock) {
    int r;
    do {
        // After a signal, F_SETLKW starts its wait again.
        r = ::fcntl(fd, cmd, lock);
    } while (r < 0 && errno == EINTR);
    return r;
}
