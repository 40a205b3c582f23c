// Problem-set internals that tests look at.
#pragma once

#include "lib/zolps.h"

// Slots allocated for problems: 0, then 2, doubling when full.
int zolpsSlots(const zolps ps);
