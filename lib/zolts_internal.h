// The transaction set's own record, for the transaction engine's modules
// (adding elements, the dependency check, ordering, the run) that work on
// its fields directly. Everyone else goes through lib/zolts.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/argv.h"
#include "core/zolrefcount.h"
#include "core/zolsw.h"
#include "lib/zolts.h"

// Per-filesystem disk and inode needs of a run; owned by the set.
typedef struct zolDiskSpaceInfo_s *zolDiskSpaceInfo;
// Releases a disk table; set by the module that builds it (the run), so
// that freeing a set does not depend on it.
extern void (*zoltsFreeDiskTable)(zolDiskSpaceInfo dsi);

// The install elements of a set by name (lib/zolts_add*.cpp), so that the
// duplicate test of an add looks only at packages of the same name.
struct zoltsAddIndex_s;

struct zolts_s {
    zoltransFlags transFlags = 0;
    zolSolveFunction solve = nullptr;
    const void *solveData = nullptr;
    zolCallbackFunction notify = nullptr;
    void *notifyData = nullptr;
    zolps probs = nullptr;                // owned
    zolprobFilterFlags ignoreSet = 0;     // problem filter of the current run
    zolDiskSpaceInfo dsi = nullptr;       // owned
    zoldb db = nullptr;                   // owned
    int dbmode = 0;                       // open flags given to the database
    std::vector<int32_t> removedPackages; // record numbers to erase, ascending
    zolal addedPackages = nullptr;        // available list of the install elements
    int numAddedPackages = 0;
    std::vector<zolte> order;             // the elements (owned), in order
    int ntrees = 0;
    int maxDepth = 0;
    int chrootDone = 0;
    char *rootDir = nullptr;              // ends in "/" unless exactly "/"
    char *currDir = nullptr;
    FD_t scriptFd = nullptr;              // a reference is held
    int32_t tid = 0;
    uint32_t color = 0;
    uint32_t prefcolor = 0;
    zolVSFlags vsflags = 0;
    zolKeyring keyring = nullptr;
    ARGV_t netsharedPaths = nullptr;
    ARGV_t installLangs = nullptr;
    zolop_s ops[ZOLTS_OP_MAX] = {};
    void *spec = nullptr;                 // not owned
    std::shared_ptr<zoltsAddIndex_s> addIndex; // made by the first add
    zol::RefCount nrefs{1};
};

// Rewrites a package label for the name index: "n(e:v-r).a" becomes the
// key "n-v-r" and the architecture "a" (empty when the label names none).
// 0, or -1 after logging why the label is refused.
int zoltsRewriteLabel(const char *label, std::string *key, std::string *arch);
