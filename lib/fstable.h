// The table of mounted file systems, built once per process, and the sum
// of file sizes per file system that the file-system tags report.
#pragma once

#include <cstdint>

// The mount points, in the order of the system's mount list: 0 with the
// table's own NULL-terminated array and its count (either out-argument
// may be NULL), or 1 when the table cannot be built.
int zolGetFilesystemList(const char ***listptr, int *num);

// Adds sizes[i] to the file system holding paths[i], for count paths: 0,
// or 1 on failure. *usagesPtr receives one sum per table entry (in table
// order), also after a failure; the caller frees it with zolFree. With a
// NULL usagesPtr the sums are dropped. flags is not used.
int zolGetFilesystemUsage(const char **paths, const uint64_t *sizes, int count,
                          uint64_t **usagesPtr, int flags);

// Frees the table; the next call builds it again.
void zolFreeFilesystems();
