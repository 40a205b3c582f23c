// Stand-in for the file dispositions until their module is in the build:
// every file is created on install and erased on erase, with no conflict
// or disk-space check. (Removed when the dispositions module lands.)
#include "lib/transaction_files.h"
#include "lib/zolfi.h"

namespace {

bool skipping(int action) {
    return action == FA_SKIP || action == FA_SKIPNSTATE || action == FA_SKIPNETSHARED ||
           action == FA_SKIPCOLOR;
}

} // namespace

void skipInstallFiles(zolts, zolte) {}
void skipEraseFiles(zolts, zolte) {}
void addFingerprints(zolts, uint64_t, fpFileHash, fingerPrintCache) {}
void checkInstalledFiles(zolts, uint64_t, fpFileHash, fingerPrintCache) {}
void handleOverlappedFiles(zolts, fpFileHash, zolte te, zolfi fi) {
    zolfs fs = zolteGetFileStates(te);
    for (int i = 0; i < zolfiFC(fi); i++) {
        int action = zolfsGetAction(fs, static_cast<uint32_t>(i));
        if (skipping(action))
            continue;
        zolfsSetAction(fs, static_cast<uint32_t>(i), zolteType(te) == TR_ADDED ? FA_CREATE : FA_ERASE);
    }
}
void zoltsCheckDSIProblems(zolts, zolte) {}
void zoltsInitDSI(zolts) {}
void zoltsFreeDSI(zolts) {}
