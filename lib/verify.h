// Comparing an installed package's files with the disk.
#pragma once

#include "lib/zolfi.h"
#include "lib/zolflags.h"
#include "lib/zolts.h"

// Result bits beyond the check bits (ZOLVERIFY_*) of a file check.
inline constexpr int ZOLVERIFY_READLINKFAIL = 0x10000000; // the link target could not be read
inline constexpr int ZOLVERIFY_READFAIL = 0x20000000;     // unreadable for its digest
inline constexpr int ZOLVERIFY_LSTATFAIL = 0x40000000;    // the status could not be read
inline constexpr int ZOLVERIFY_FAILURES = static_cast<int>(0xf0000000u);

// The file checks of a verify line.
inline constexpr int ZOLVERIFY_FILE_CHECKS =
    ZOLVERIFY_FILEDIGEST | ZOLVERIFY_SIZE | ZOLVERIFY_LINKTO | ZOLVERIFY_USER |
    ZOLVERIFY_GROUP | ZOLVERIFY_MTIME | ZOLVERIFY_MODE | ZOLVERIFY_RDEV | ZOLVERIFY_CAPS;

// Checks the file at fi's position: 0 with *res holding the failed checks,
// or 1 when its status could not be read (*res holds ZOLVERIFY_LSTATFAIL,
// and *err the system error). omitMask: checks not to make.
int zolVerifyFile(zolts ts, zolfi fi, int *res, int omitMask, int *err);
