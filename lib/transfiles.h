// File dispositions: what the run does with every file of every element
// (create, save, install under another name, skip, erase), the conflicts
// between packages, and the calls below the preparation step that decide
// them. The preparation's own entry points are in lib/transaction_files.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/argv.h"
#include "lib/fprint.h"
#include "lib/header.h"
#include "lib/transaction_files.h"
#include "lib/zolfi.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

// True for the actions that leave a file alone (FA_SKIP, FA_SKIPNSTATE,
// FA_SKIPNETSHARED, FA_SKIPCOLOR): every later rule passes such a file by.
bool zolFileActionIsSkip(int action);

// The entry of the set's net-shared paths that covers the current file of
// fi: a pointer into the list, or to its terminating NULL when none does;
// NULL when the set has no net-shared paths.
char **matchNetsharedPath(zolts ts, zolfi fi);

// A match iterator over the items of the base-name index that carry any
// base name of the transaction's files, sorted by record number (NULL
// when the database cannot be read).
zoldbMatchIterator findBaseNamesInDB(zolts ts, uint64_t fileCount);

// Compares the files fileNums (items of the base-name index) of installed
// header h, record rec, with the files of the transaction that have the
// same fingerprints. The header's file list is checked before use.
void checkInstalledHeaderFiles(zolts ts, Header h, uint32_t rec, const int *fileNums,
                               size_t count, fpFileHash ht, fingerPrintCache fpc);

// A file of install element te (fi positioned on it) that the installed
// header h also has (otherFi positioned on its copy); beingRemoved when
// the transaction erases h.
void handleInstInstalledFile(zolts ts, zolte te, zolfi fi, Header h, zolfi otherFi,
                             int beingRemoved);

// The overlap index of a preparation (the position of every file record
// of the fingerprint hash): made anew by addFingerprints, dropped with the
// disk table at the end of the preparation.
void zolOverlapsReset(zolts ts, fpFileHash ht, uint64_t fileCount);
void zolOverlapsDrop(zolts ts);
