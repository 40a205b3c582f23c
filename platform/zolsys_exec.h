// Running programs: the exec and descriptor-duplication calls, with the
// program path mapped like every other path.
#pragma once

// Replaces the process image with the program at path ("/@unixroot" paths
// mapped). Returns only on failure, with -1 and errno set.
int zolsysExecv(const char *path, char *const argv[]);
// dup2, keeping close-on-exec off on the new descriptor (it is meant for
// the standard descriptors that a child inherits).
int zolsysDup2(int fd, int fd2);
