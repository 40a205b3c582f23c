// File-tree walks over package directories ("--ftswalk"): a thin owner of
// the runtime's traversal, with "/@unixroot" roots mapped.
#pragma once

#include <fts.h>

// Opens a walk over the NULL-terminated roots with the traversal options
// (FTS_COMFOLLOW, FTS_LOGICAL, ...). NULL with errno set on failure.
FTS *zolsysFtsOpen(char *const *roots, int options);
FTSENT *zolsysFtsRead(FTS *fts);
int zolsysFtsClose(FTS *fts);
