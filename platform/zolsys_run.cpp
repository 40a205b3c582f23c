/*
 * Spawns a shell with its standard output on a pipe, reads the pipe until end of file or an error,
 * then reaps the child. The parent must close its own write end before reading, or end of file
 * would not come. It waits only after the reading, since a child blocked on a full pipe could not
 * exit.
 */
#include "platform/zolsys_run.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/zolsys_retry.h"

extern char **environ;

int zolsysRunShell(const char *command, std::string &out, size_t limit, bool *truncated) {
    out.clear();
    if (truncated)
        *truncated = false;
    if (!command)
        return -1;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0)
        return -1;

    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    // dup2 onto descriptor 1 clears close-on-exec there; both pipe ends
    // close themselves at exec. When the write end already is 1, dup2 would
    // be a no-op that keeps close-on-exec, so clear the flag explicitly.
    if (fds[1] == STDOUT_FILENO) {
        int fl = fcntl(fds[1], F_GETFD);
        fcntl(fds[1], F_SETFD, fl & ~FD_CLOEXEC);
    } else {
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    }

    char sh[] = "sh", dashc[] = "-c";
    char *argv[] = {sh, dashc, const_cast<char *>(command), nullptr};
    pid_t pid = -1;
    int err = posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        // posix_spawn returns its error number instead of setting errno.
        errno = err;
        return -1;
    }

    char buf[4096];
    for (;;) {
        ssize_t n = zolsysRead(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        // With limit 10 and 8 bytes stored, a read of 5 finds room for 2 and drops 3. Once room is
        // 0 the loop still reads, so that the child can go on writing.
        size_t room = out.size() < limit ? limit - out.size() : 0;
        size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        out.append(buf, take);
        if (take < static_cast<size_t>(n) && truncated)
            *truncated = true;
    }
    ::close(fds[0]);

    int status;
    zolsysWaitpid(pid, &status, 0);
    return 0;
}
