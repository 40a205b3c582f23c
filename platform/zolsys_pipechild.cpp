#include "platform/zolsys_pipechild.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/zolsys.h"
#include "platform/zolsys_exec.h"

pid_t zolsysForkShellReader(int readFd, int writeFd, const char *command,
                            const char *execFailedText) {
    if (!command || readFd < 0) {
        errno = EINVAL;
        return -1;
    }
    // Built before the fork: the child only rearranges descriptors, execs
    // or exits.
    std::string cmd = command;
    char sh[] = "/bin/sh", dashC[] = "-c";
    char *args[] = {sh, dashC, cmd.data(), nullptr};
    const char *failed = execFailedText ? execFailedText : "";
    size_t failedLen = strlen(failed);

    pid_t pid = fork();
    if (pid != 0)
        return pid;
    signal(SIGPIPE, SIG_DFL);
    if (writeFd >= 0 && writeFd != readFd)
        zolsysClose(writeFd);
    // With standard input closed at start the read end already is
    // descriptor 0 and must stay open.
    zolsysDup2(readFd, STDIN_FILENO);
    if (readFd != STDIN_FILENO)
        zolsysClose(readFd);
    zolsysExecv(sh, args);
    if (failedLen && write(STDERR_FILENO, failed, failedLen) < 0) {
        // Nothing is left to report to.
    }
    _exit(1);
}
