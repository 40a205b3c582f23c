// What the run asks of the file dispositions and the disk-space table:
// the planned action of every file, the conflicts and the space checks.
#pragma once

#include <cstdint>

#include "lib/fprint.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

void skipInstallFiles(zolts ts, zolte te);
void skipEraseFiles(zolts ts, zolte te);
void addFingerprints(zolts ts, uint64_t fileCount, fpFileHash ht, fingerPrintCache fpc);
void checkInstalledFiles(zolts ts, uint64_t fileCount, fpFileHash ht, fingerPrintCache fpc);
void handleOverlappedFiles(zolts ts, fpFileHash ht, zolte te, zolfi fi);
void zoltsCheckDSIProblems(zolts ts, zolte te);
void zoltsInitDSI(zolts ts);
void zoltsFreeDSI(zolts ts);
