// Starting a scriptlet's interpreter without waiting for it, and flushing
// a file system before the database records what was written to it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Starts argv[0] (a "/@unixroot" path is mapped; a name without "/" is
// looked up along PATH) with argv as its arguments and returns at once
// with the child's process id, or -1 with errno set when no child could
// be started. The child keeps the environment, the standard streams and
// the working directory; when the program cannot be run it exits with
// 127. The caller waits for it (zolsysWaitpid).
pid_t zolsysSpawnNoWait(const std::vector<std::string> &argv);

// Flushes the file system that holds path (mapped) to stable storage.
// 0, or -1 with errno set.
int zolsysSyncfs(const char *path);
