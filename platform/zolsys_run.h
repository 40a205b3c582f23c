// Running a shell command and capturing what it writes to standard output.
#pragma once

#include <cstddef>
#include <string>

// Runs command through "/bin/sh -c" with standard output on a pipe; standard
// input and standard error are inherited. The first `limit` bytes of the
// output are stored in `out`; the rest is read and dropped, and *truncated
// (when given) tells whether anything was dropped. Waits for exactly that
// child. Returns 0 once the child has finished (its exit status is not a
// failure here), or -1 when the pipe or the child could not be created.
int zolsysRunShell(const char *command, std::string &out, size_t limit, bool *truncated = nullptr);
