// The verify driver ("-V", "zolverify"): each selected package's files are
// compared with the disk, its dependencies checked and its verify script
// run; each package with a difference counts as a failure.
#pragma once

#include "cli/zolcli.h"
#include "core/zolio.h"
#include "lib/header.h"
#include "lib/zolts.h"

int zolRunVerify(zolts ts, zolQueryArgs *qva, const char **argv);
int zolShowVerifyPackage(zolQueryArgs *qva, zolts ts, Header h);
// 1 when any file differs or is missing.
int zolVerifyFiles(zolQueryArgs *qva, zolts ts, Header h);
// The number of unsatisfied dependencies.
int zolVerifyDependencies(zolQueryArgs *qva, zolts ts, Header h);
int zolRunVerifyScript(zolQueryArgs *qva, zolts ts, Header h, FD_t scriptFd);
