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
    // The keys of the requirement-name and conflict-name indexes, loaded
    // on first use: a name outside them is required by (or conflicts
    // with) no installed package, and is not looked up.
    struct Keys {
        std::unordered_set<std::string> names;
        bool loaded = false;
        bool known = false; // the keys could be read
    };
    Keys required, conflicting;
};

// The keys of the index of tag, into keys; false when the index cannot
// be read (the caller then looks every name up).
bool depLoadIndexKeys(zoldb db, zolTagVal tag, std::unordered_set<std::string> *keys);

// unsatisfiedDepend for a conflict of self: self's own provides and its
// own installed record do not count.
int unsatisfiedDependFor(zolts ts, depCache cache, zolds ds, int adding, zolte self);
