// The process-wide list of index tags, read from "%{?_dbi_tags}" when the
// first handle is created and kept while any handle exists.
#pragma once

#include <vector>

#include "lib/zoltag.h"

// The signals caught while a handle exists.
inline constexpr int kZoldbCaughtSignalCount = 5;
extern const int zoldbCaughtSignals[kZoldbCaughtSignalCount];

// Takes one use of the list, building it when there is none.
void dbiTagsInit(void);
// Drops one use; the last frees the list.
void dbiTagsRelease(void);
// The list as it stands (Packages first).
const std::vector<zolTagVal> &dbiTagsList(void);
