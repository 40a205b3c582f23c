// The mounted file systems of the host and the space left on them.
//
// The OS/2 runtime hands out its mount list directly; on Linux the list
// of the calling process is /proc/self/mountinfo, whose mount-point field
// writes blank, tab, newline and backslash as three-digit octal escapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The mount points of mountinfo text, in order, escapes undone. Lines
// without a mount-point field are skipped.
void zolsysParseMountinfo(std::string_view text, std::vector<std::string> *points);

// The mount points of the calling process: 0, or -1 with errno when the
// list cannot be read. Never waits for a busy file system.
int zolsysMountPoints(std::vector<std::string> *points);

// Space on the file system holding path, as the disk-space check counts
// it: block size (the fragment size; 512 when the system says 0), blocks
// available to unprivileged users (0 on a read-only file system), and
// free inodes (-1 when the file system keeps no inode counts).
struct zolsysFsSpace {
    int64_t bsize;
    int64_t bavail;
    int64_t iavail;
    bool readOnly;
};
int zolsysGetFsSpace(const char *path, zolsysFsSpace *space);
