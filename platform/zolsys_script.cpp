/*
 * Starts a program by fork and exec without waiting, and separately syncs the file system behind a
 * path.
 */
#include "platform/zolsys_script.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/zolsys.h"

pid_t zolsysSpawnNoWait(const std::vector<std::string> &argv) {
    if (argv.empty() || argv[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    // Everything the child needs is built before the fork: it only execs
    // or exits.
    std::string program = zolsysMapPath(argv[0].c_str());
    std::vector<char *> av;
    av.reserve(argv.size() + 1);
    // These are the caller's strings, so the program sees argv[0] as given, not mapped.
    for (const std::string &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execvp(program.c_str(), av.data());
        // Unlike exit, this does not flush stdio buffers copied from the parent or run its exit
        // handlers.
        _exit(127);
    }
    return pid;
}

int zolsysSyncfs(const char *path) {
    std::string host = zolsysMapPath(path && *path ? path : "/");
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = ::syncfs(fd);
    // close may change errno, so the result of syncfs is saved first.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}
