// Rebuilding and verifying the package database.
//
// A rebuild reads every header of the old package index and adds it to a
// new database in a sibling directory ("<dbpath>rebuilddb.<pid>"), then
// renames the new index files over the old ones. Before the first rename
// it makes the new files durable and leaves a marker in the database
// directory naming the new one, so that a rebuild stopped half-way is
// finished by the next open of the database (or the open is refused when
// it cannot be finished), never read as a mixture of old and new files.
#pragma once

#include "lib/zoldb.h"

// Rebuilds the database below prefix (NULL: "/"); with ts and hdrchk every
// header read and added passes the check. 0 on success, 1 on failure.
int zoldbRebuild(const char *prefix, zolts ts, zoldbHeaderCheckFn hdrchk);
// Removes the Berkeley DB region files ("__db.???") of the database
// directory dbpath below prefix; the sum of the unlink results.
int zoldbRemoveEnvFiles(const char *prefix, const char *dbpath);

// Called by every database open before its first index: finishes the
// swap of a rebuild that stopped half-way. 0 when nothing was pending or
// it is done; -1 when it cannot be finished (logged), and the database
// must not be opened.
int zoldbFinishRebuild(zoldb db);

// The name of the marker file in the database directory, and what the
// name of the new directory adds to the old one before the process id.
inline constexpr const char ZOLDB_REBUILD_MARKER[] = ".rebuilddb";
inline constexpr const char ZOLDB_REBUILD_SIBLING[] = "rebuilddb.";

// Tests: called at each step of the swap (0: marker written, 1..n: after
// each rename, then once the marker is gone), so that a test can stop the
// process there.
extern void (*_zoldb_rebuild_step_hook)(int step);
