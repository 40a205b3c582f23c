// The signature and key modes of the front end: "-K", "--addsign",
// "--resign", "--delsign" and "--import", and the pass phrase read before
// the signing modes run.
#pragma once

#include "cli/zolcli.h"
#include "lib/zolts.h"

// Runs the mode of qva over the arguments: 0 without arguments; the
// result of re-signing ('A', 'R', 'D') or of the key import ('I'); for
// 'K' the number of files that failed; -1 for another mode letter.
int zolcliSign(zolts ts, zolQueryArgs *qva, const char **argv);

// The signing preparation before a signing mode: every operand must be
// there, and the configured kind's pass phrase is read and tested. 0 with
// *passPhrase a copy (wipe and free it with zolFreePassPhrase; NULL when
// the kind needs none), or the result the run ends with.
int zolcliPrepareSigning(nurkContext con, char **passPhrase);
