/*
 * Diverts the process's standard output into a shell command, then collects that command's wait
 * status. The start call puts a pipe's write end on descriptor 1; the finish call takes the
 * process id it returned and closes standard output before waiting.
 */
#include "core/zolpipe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/zoldeferred.h"
#include "core/zolintl.h"
#include "platform/zolsys.h"
#include "platform/zolsys_exec.h"
#include "platform/zolsys_pipechild.h"
#include "platform/zolsys_retry.h"

pid_t zolPipeOutputStart(const char *command) {
    int fds[2];
    if (zolsysPipe(fds) < 0) {
        fprintf(stderr, _("creating a pipe for --pipe failed: %s\n"), strerror(errno));
        return -1;
    }
    // Text already buffered belongs to the old output and would otherwise reach the command.
    fflush(stdout);
    // The message is translated before the fork: the child only writes it.
    pid_t pid = zolsysForkShellReader(fds[0], fds[1], command, _("exec failed\n"));
    if (pid < 0) {
        // The closes below may change errno, so the reason is kept first.
        int saved = errno;
        deferredClose(fds[0]);
        deferredClose(fds[1]);
        fprintf(stderr, _("starting the --pipe command failed: %s\n"), strerror(saved));
        return -1;
    }
    // The parent's closes go through the deferred wrapper like every other.
    deferredClose(fds[0]);
    zolsysDup2(fds[1], STDOUT_FILENO);
    if (fds[1] != STDOUT_FILENO)
        deferredClose(fds[1]);
    return pid;
}

int zolPipeOutputFinish(pid_t child) {
    if (child <= 0)
        return -1;
    deferredFclose(stdout);
    int status = 0;
    if (zolsysWaitpid(child, &status, 0) < 0)
        return -1;
    return status;
}
