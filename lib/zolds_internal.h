// The dependency-set record, shared by the files of the module.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/zolrefcount.h"
#include "lib/zolds.h"

// One dependency kind: its tags, its name and the letter that starts its
// dependency texts.
struct zoldsKind {
    zolTagVal tagN;
    const char *type;
    zolTagVal tagEVR;
    zolTagVal tagF;
    char letter;
};

// The kind of a name tag, or NULL when the tag names no dependency kind.
const zoldsKind *zoldsKindOf(zolTagVal tagN);

struct zolds_s {
    const zoldsKind *kind = nullptr;
    std::optional<std::string> DNEVR; // text of the current entry
    std::vector<std::string> N;
    std::optional<std::vector<std::string>> EVR;
    std::optional<std::vector<uint32_t>> Flags;
    std::vector<uint32_t> Color; // empty: none
    std::vector<int32_t> Refs;   // empty: none
    int32_t BT = 0;
    int i = -1;
    int l = 0, u = 0; // bounds left by the last binary search
    int nopromote = 1;
    zol::RefCount nrefs{0};

    int count() const { return (int)N.size(); }
    bool valid() const { return i >= 0 && i < count(); }
    const char *evrAt(int j) const { return EVR ? (*EVR)[(size_t)j].c_str() : nullptr; }
    uint32_t flagsAt(int j) const { return Flags ? (*Flags)[(size_t)j] : 0; }
};

// Moves the index, dropping the cached text.
void zoldsMoveTo(zolds ds, int ix);
// A new empty set of a kind with one reference; ds->nopromote is the
// process-wide switch.
zolds zoldsCreateOf(const zoldsKind *kind);
