// The element's own records, for the transaction engine's modules that
// work on them directly (ordering, the run, the state machines).
#pragma once

#include <string>
#include <vector>

#include "lib/zolte.h"

// One ordering relation: the other element and the sense flags that made
// it strong (0 for a plain relation).
struct tsortRelation {
    zolte te;
    uint32_t flags;
};

// Ordering work record of an element.
struct tsortInfo_s {
    int npreds = 0;                    // relations still blocking the element
    int nsuccs = 0;                    // relations where it must come first
    int queued = 0;                    // 1 while in a queue
    std::vector<tsortRelation> succ;   // elements that must come after it
    std::vector<tsortRelation> preds;  // elements that must come before it
    zolte next = nullptr;              // link of the queue it is in
    int component = 0;                 // strongly connected component
    int lowlink = 0;                   // low link, then distance
};

struct zolfs_s {
    uint32_t fc = 0;
    std::vector<int8_t> states;        // install elements only
    bool hasStates = false;
    std::vector<int32_t> actions;
    std::vector<sharedFileInfo_s> replaced;
    int allocReplaced = 0;             // the growth the records follow
};

// An optional text of the element: absent is not the same as empty.
struct zolteText {
    std::string s;
    bool set = false;
    const char *c() const { return set ? s.c_str() : nullptr; }
};

struct zolte_s {
    zolElementType type = TR_ADDED;
    Header h = nullptr;                // held while open
    zolteText NEVR, NEVRA, name, epoch, version, release, arch, os;
    int archScore = 0;
    int osScore = 0;
    int isSource = 0;
    zolte dependsOn = nullptr;         // set only through zolteSetDependsOn
    std::vector<zolte> dependents;     // the elements whose dependsOn is this one
    zolte parent = nullptr;
    int degree = 0;
    int npreds = 0;
    int tree = 0;
    int depth = 0;
    uint32_t dbInstance = 0;
    tsortInfo tsi = nullptr;           // owned
    zolds thisds = nullptr;
    zolds providesDS = nullptr;
    zolds requiresDS = nullptr;
    zolds conflictsDS = nullptr;
    zolds obsoletesDS = nullptr;
    zolfi fi = nullptr;
    zolps probs = nullptr;
    uint32_t color = 0;
    uint64_t pkgFileSize = 0;
    const void *key = nullptr;
    std::vector<std::string> relocOld; // the copied pairs, sorted by old path
    std::vector<std::string> relocNew;
    std::vector<char> relocHasNew;
    std::vector<zolRelocation> relocs; // views of the copies, ended by an empty pair
    FD_t fd = nullptr;
    bool fdOwned = false;              // a reference is held (zolteSetFd)
    uint32_t transscripts = 0;
    int failed = 0;
    zolfs fs = nullptr;
    std::string hdrSHA1;               // of the immutable region, at add
};

// Transaction-script bits of an element.
enum {
    ZOLTE_HAVE_PRETRANS = 0x1,
    ZOLTE_HAVE_POSTTRANS = 0x2,
};

// (Re)builds te's file-info set from h as element creation does.
void zolteBuildFI(zolts ts, zolte te, Header h);
