// Running a program with an argument vector, without a shell.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (found along PATH when it holds no "/"; a "/@unixroot" path
// is mapped) with argv as its arguments and waits for that child. Returns
// its wait status (the child exits with 127 when the program cannot be
// run), or -1 when no child could be started.
int zolsysSpawnWait(const std::vector<std::string> &argv);
