// The install driver's work below the front end: package URLs retrieved
// into temporary files below the transaction's root, where the run can
// read them, and the database a first install needs.
#pragma once

#include "lib/zolts.h"

// Fetches url into a new temporary file "%{_tmppath}/zol-tmp.XXXXXX"
// below the set's root. 0 with the file's path in *pathp (the caller
// removes the file and frees the text); -1 when the transfer fails (the
// file made for it is removed then), with *pathp NULL.
int zolInstallFetch(zolts ts, const char *url, char **pathp);

// Makes the package database below the set's root and every index of it
// that is missing (a first install into an empty root), under the
// transaction lock. 0 when the database can be opened for writing.
int zolInstallEnsureDB(zolts ts);
