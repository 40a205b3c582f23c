// Filling a transaction set (install and erase elements with the upgrade
// and obsoletes rules), the dependency check of the whole transaction and
// its ordering.
#pragma once

#include "lib/header.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

// Bits of the upgrade argument of zoltsAddInstallElement.
enum zoltsAddFlags_e : int {
    ZOLTS_ADD_INSTALL = 0,
    ZOLTS_ADD_UPGRADE = 0x1,    // erase installed versions and obsoleted packages
    ZOLTS_ADD_KEEPHEADER = 0x2, // the element keeps the header
};

// 0 when added or skipped as a duplicate; 1 when a key is given and the
// payload is refused; a database open error otherwise.
int zoltsAddInstallElement(zolts ts, Header h, const void *key, int upgrade,
                           const zolRelocation *relocs);
// 0, or 1 for a header without a record number.
int zoltsAddEraseElement(zolts ts, Header h, int dboffset);
// 0 when the check ran to the end (problems in the set's problem set).
int zoltsCheck(zolts ts);
// Orders the elements; 0, or the number of elements left unordered.
int zoltsOrder(zolts ts);
