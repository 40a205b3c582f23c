// Pieces of the Berkeley DB back end shared by its files: error reports,
// the environment and the translation of the system's vector constants
// into the library's.
#pragma once

#include <db.h>

#include <string>

#include "lib/zoldb_internal.h"

// Logs "db%d error(%d) from %s: %s\n" when printit is set; returns error.
int db3Report(dbiIndex dbi, const char *call, int error, bool printit);
// The environment of dbi's handle, created by the first index that uses
// one (its use count taken); 0 or the failing call's result.
int db3OpenEnv(dbiIndex dbi, const std::string &dbhome, DB_ENV **envp);
// Drops the index's use of the environment; the last user closes it and,
// when the handle says so, removes it.
int db3CloseEnv(dbiIndex dbi, const std::string &dbhome);
// Verifies the index file in a private environment.
int db3Verify(dbiIndex dbi, const std::string &dbhome);
// The host path of the handle's database directory.
std::string db3Home(zoldb db);
