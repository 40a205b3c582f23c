// The per-check state of the dependency check, shared by its files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "lib/depends.h"
#include "lib/zolds.h"

// The requirements and conflicts of one installed record, parsed once per
// check.
struct depInstalled {
    zolds reqs = nullptr;
    zolds conflicts = nullptr;
    std::string nevra;
    ~depInstalled();
};

struct depCache_s {
    std::unordered_map<std::string, int> decisions;
    std::unordered_map<uint32_t, std::unique_ptr<depInstalled>> installed;
    // The keys of the requirement-name index, loaded on the first erase
    // look-up; a name outside it is required by nobody.
    std::unordered_set<std::string> requiredNames;
    bool requiredLoaded = false;
    bool requiredKnown = false; // the keys could be read
};

// The keys of the index of tag, into keys; false when the index cannot
// be read (the caller then looks every name up).
bool depLoadIndexKeys(zoldb db, zolTagVal tag, std::unordered_set<std::string> *keys);

// unsatisfiedDepend for a conflict of self: self's own provides and its
// own installed record do not count.
int unsatisfiedDependFor(zolts ts, depCache cache, zolds ds, int adding, zolte self);
