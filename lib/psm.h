// The package state machine: one element through its install or erase
// stages, and single scriptlets (transaction scripts, verify scripts).
#pragma once

#include "lib/zoltag.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

typedef struct zolpsm_s *zolpsm;

// A new machine with one reference on ts and te's file-info set.
zolpsm zolpsmNew(zolts ts, zolte te);
// Drops a reference; the last one releases the machine. NULL.
zolpsm zolpsmFree(zolpsm psm);
// Runs one scriptlet of the element (script tag, interpreter tag); the
// script stage's result.
int zolpsmRunScript(zolpsm psm, zolTagVal scriptTag, zolTagVal progTag);
