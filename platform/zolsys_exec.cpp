/*
 * Thin wrappers over execv and dup2 that report failure as -1 with errno set; the program path is
 * mapped first, while argv reaches the new program unmapped.
 */
#include "platform/zolsys_exec.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/zolsys.h"

int zolsysExecv(const char *path, char *const argv[]) {
    if (!path || !argv) {
        errno = EINVAL;
        return -1;
    }
    std::string mapped = zolsysMapPath(path);
    return ::execv(mapped.c_str(), argv);
}

int zolsysDup2(int fd, int fd2) {
    if (fd == fd2 && fd >= 0) {
        // dup2 leaves the descriptor as it is, close-on-exec included.
        int flags = fcntl(fd, F_GETFD);
        if (flags < 0)
            return -1;
        // The other descriptor flags are kept, and fd is returned as dup2 would.
        return fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0 ? -1 : fd;
    }
    int rc;
    do {
        rc = ::dup2(fd, fd2);
    } while (rc < 0 && errno == EINTR);
    return rc;
}
