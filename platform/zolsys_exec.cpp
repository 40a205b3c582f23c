#include "platform/zolsys_exec.h"

#include <cerrno>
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
    int rc;
    do {
        rc = ::dup2(fd, fd2);
    } while (rc < 0 && errno == EINTR);
    return rc;
}
