// The output pipe ("--pipe CMD"): from its start until it is finished, the
// process's standard output goes to a shell command.
#pragma once

#include <sys/types.h>

// Starts "/bin/sh -c command" reading a new pipe and puts the pipe's write
// end on standard output. Returns the child's process id, or -1 after
// writing why to standard error ("creating a pipe for --pipe failed: ...",
// "starting the --pipe command failed: ..."); standard output is then
// unchanged.
pid_t zolPipeOutputStart(const char *command);
// Closes standard output, so the command sees the end of its input, and
// waits for the child. Returns its wait status, or -1 when there was no
// child to wait for.
int zolPipeOutputFinish(pid_t child);
