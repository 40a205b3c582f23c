// The package state machine's own record, for the stages, the scriptlet
// runner and the trigger runner.
#pragma once

#include <string>
#include <sys/types.h>

#include "core/zolrefcount.h"
#include "lib/psm.h"
#include "lib/zolflags.h"

struct zolpsm_s {
    pid_t child = 0;          // the last scriptlet child
    pid_t reaped = 0;         // its wait result
    int status = 0;           // its wait status
    zolts ts = nullptr;       // a reference is held
    zolte te = nullptr;       // not referenced
    zolfi fi = nullptr;       // a reference is held
    const char *stepName = nullptr;
    std::string payloadMode;  // "r." and the compressor
    char *failedFile = nullptr; // owned (zolFree)
    zolTagVal scriptTag = 0;
    zolTagVal progTag = 0;
    int npkgs_installed = 0;
    int scriptArg = 0;
    zolsenseFlags sense = 0;
    int countCorrection = 0;
    int chrootDone = 0;
    zolCallbackType what = 0;
    uint64_t amount = 0;
    uint64_t total = 0;
    zolpsmStageCode goal = PSM_UNKNOWN;
    zolpsmStageCode nextStage = PSM_UNKNOWN;
    zol::RefCount nrefs{1};
};

// The stages (lib/psm_stages.cpp).
int psmInstallErase(zolpsm psm, zolpsmStageCode goal);
int psmInit(zolpsm psm);
int psmPre(zolpsm psm);
int psmProcess(zolpsm psm);
int psmCommit(zolpsm psm);
int psmPost(zolpsm psm);
int psmFini(zolpsm psm);
int psmChrootIn(zolpsm psm);
int psmChrootOut(zolpsm psm);
int psmDbAdd(zolpsm psm);
int psmDbRemove(zolpsm psm, uint32_t rec);

// Enters the set's root for a run (lib/psm_root.cpp): first everything
// that must be read from the real root is opened or loaded (every index
// of the database, the name services), then zoltsEnterRoot. 0, or -1
// after "Unable to change root directory: %m\n".
int psmEnterRoot(zolts ts);

// The record of an installed header with te's name, epoch, version and
// release (with a transaction colour also its architecture and OS); 0
// when there is none.
uint32_t psmFindSameNEVR(zolts ts, zolte te);
