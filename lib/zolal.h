// The available list: which of the packages being added (or, while
// ordering, erased) provides a dependency. One entry per element with the
// element's provides and file-info set; once indexed, two hash tables map
// provide names and (directory, base name) pairs to entries. Colours
// filter what is indexed and choose among several providers.
#pragma once

#include <cstdint>

#include "lib/zolds.h"
#include "lib/zolfi.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

// Non-zero ("--zolaldebug" stores -1): every addition is traced on
// standard error.
extern int _zolal_debug;

// An empty list with room for delta entries (it grows by delta), no hash
// tables yet. tscolor 0 ignores colours.
zolal zolalCreate(int delta, uint32_t tscolor, uint32_t prefcolor);
// Releases every entry's provides and file info, the tables and the list;
// NULL.
zolal zolalFree(zolal al);
// Appends an entry for te (references on its provides and file info) and
// returns its index; indexed at once when the list is indexed already.
// -1 for a NULL list or element.
int zolalAdd(zolal al, zolte te);
// The entry holding te keeps its slot, but look-ups skip it from now on.
void zolalDel(zolal al, zolte te);
// Builds both hash tables (nothing when they exist already).
void zolalMakeIndex(zolal al);
// Every element whose files or provides satisfy ds's current entry: a
// NULL-terminated array for the caller to zolFree, or NULL (no name, or a
// name nobody provides; a provided name whose versions do not overlap
// gives an empty array).
zolte *zolalAllSatisfiesDepend(const zolal al, const zolds ds);
// The best of those by colour, or NULL.
zolte zolalSatisfiesDepend(const zolal al, const zolds ds);
// The number of entries.
int zolalCount(const zolal al);
