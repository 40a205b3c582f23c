// The transaction run: carries out an ordered transaction set under the
// transaction lock, from the sanity checks and the file dispositions to
// each element's package state machine.
#pragma once

#include <cstdint>

#include "lib/zolps.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

// Runs the set. 0 when every element was processed; -1 for an empty set,
// no lock or database, a refused change of root, or a failed element; the
// element count when problems that okProbs does not accept remain (or
// with ZOLTRANS_FLAG_BUILD_PROBS): nothing was installed or erased then,
// and the problems stay in the set for the caller to print. Problems of a
// kind in ignoreSet are never raised.
int zoltsRun(zolts ts, zolps okProbs, zolprobFilterFlags ignoreSet);

// The steps of the run, in the order it calls them.
int zoltsSetup(zolts ts, zolprobFilterFlags ignoreSet);
zolps checkProblems(zolts ts);
int runTransScripts(zolts ts, zolTagVal stag);
int zoltsPrepare(zolts ts);
int zoltsProcess(zolts ts);
// The files of every element's file-info set.
uint64_t countFiles(zolts ts);
// 1 when it added ZOLPROB_OLDPACKAGE (h is newer than te) or an argument
// is missing, else 0.
int ensureOlder(zolte te, Header h, zolps ps);
