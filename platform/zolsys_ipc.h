// System V IPC keys of paths.
#pragma once

#include <sys/types.h>

// ftok(3) of a "/@unixroot"-mapped path; -1 when the path cannot be examined.
key_t zolsysFtok(const char *path, int projectId);
