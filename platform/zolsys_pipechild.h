// A child process that reads what this process writes: the shell command
// of an output pipe.
#pragma once

#include <sys/types.h>

// Forks a child that runs "/bin/sh -c command" reading readFd as its
// standard input. The child sets SIGPIPE to its default action, closes
// writeFd, moves readFd onto descriptor 0 (leaving it there when it already
// is 0) and runs the shell; when the shell cannot be run it writes
// execFailedText to standard error and ends at once with status 1. Returns
// the child's process id to the parent, or -1 with errno set when no child
// could be made. Both descriptors stay open in the parent: the caller
// closes them (and flushes its streams before the call).
pid_t zolsysForkShellReader(int readFd, int writeFd, const char *command,
                            const char *execFailedText);
