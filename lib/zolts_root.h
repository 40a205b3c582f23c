// Entering and leaving a transaction set's root directory, for the runs
// and the verification that work below another root.
#pragma once

#include "lib/zolts.h"

// Enters the set's root (nothing to do for "/" or "/@unixroot") and marks
// the set and its database as changed-root. 0, or -1 with errno set.
int zoltsEnterRoot(zolts ts);
// Leaves a root entered by zoltsEnterRoot and clears the marks. 0, or -1.
int zoltsLeaveRoot(zolts ts);
