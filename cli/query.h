// The query driver ("-q", "zolquery"): each operand becomes a set of
// package headers by the query source, and each header is shown through
// the query format and, with the list options, its files.
#pragma once

#include "cli/zolcli.h"
#include "lib/header.h"
#include "lib/zolts.h"

// The per-package output: 0 on success.
typedef int (*zolQVF_t)(zolQueryArgs *qva, zolts ts, Header h);
// The spec-file query: the failure count of one spec file.
typedef int (*zolQSpecF_t)(zolts ts, zolQueryArgs *qva, const char *arg);

int zolRunQuery(zolts ts, zolQueryArgs *qva, const char **argv);
// Shared with the verify driver: the failures over every operand.
int zolForEachArgument(zolts ts, zolQueryArgs *qva, const char **argv);
int zolQueryVerifyArg(zolQueryArgs *qva, zolts ts, const char *arg);
int zolShowQueryPackage(zolQueryArgs *qva, zolts ts, Header h);
