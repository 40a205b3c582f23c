// The disk-space table of a run: per file system met, the blocks and
// inodes the transaction needs against what is available, and the
// problems raised when an element's needs pass the available space with
// a margin of one twentieth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/zolts.h"
#include "lib/zolts_internal.h"

struct zolDiskSpaceEntry {
    std::string mntPoint;
    uint64_t dev = 0;      // the device of stat
    int64_t bneeded = 0;   // may go negative
    int64_t ineeded = 0;
    int64_t bsize = 0;     // never 0 in a made entry
    int64_t bavail = 0;    // 0 on a read-only file system
    int64_t iavail = 0;    // -1 without inode counts
    int64_t obneeded = 0;  // need at the last reported block shortage
    int64_t oineeded = 0;  // need at the last reported inode shortage
};

struct zolDiskSpaceInfo_s {
    std::vector<zolDiskSpaceEntry> entries; // in the order met
};

// Makes an empty table, unless the run ignores disk space.
void zoltsInitDSI(zolts ts);
void zoltsFreeDSI(zolts ts);

// Accounts one file of the final action on the file system of dev (the
// device of the file's nearest existing directory dirName, as its
// fingerprint gives it: devices are matched on their low 32 bits).
void zoltsUpdateDSI(zolts ts, uint64_t dev, const char *dirName, int64_t fileSize,
                    int64_t prevSize, int64_t fixupSize, int action);

// Appends the entry of the file system holding dirName at position index
// of the table: NULL when its statistics cannot be read or dirName does
// not lie on dev.
zolDiskSpaceEntry *zoltsCreateDSIEntry(zolts ts, uint64_t dev, const char *dirName, int index);

// Raises the disk-space and inode problems of te after its files were
// accounted.
void zoltsCheckDSIProblems(zolts ts, zolte te);
