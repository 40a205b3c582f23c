// The package iterator: hands out package headers one at a time from the
// database (narrowed by selectors), the added elements of a transaction,
// a header list, command-line arguments read as package files (manifests
// spliced in place), or a walk over directories of package files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/header.h"
#include "lib/zolflags.h"
#include "lib/zolts.h"

typedef struct zolgi_s *zolgi;


// Walk options given when none is set on the command line: follow the
// command-line links, no directory changes, no stat of non-directories.
inline constexpr int ZOLGI_FTS_DEFAULT = ZOLFTS_COMFOLLOW | ZOLFTS_LOGICAL | ZOLFTS_NOSTAT;

// Trace switch ("--zolgidebug").
extern int _zolgi_debug;

// A new iterator with one reference over a source kind (a database index
// number: ZOLDBI_PACKAGES, ZOLDBI_ADDED, ZOLDBI_HDLIST, ZOLDBI_ARGLIST,
// ZOLDBI_FTSWALK, or another index tag), with an optional database key.
zolgi zolgiNew(zolts ts, int kind, const void *key, size_t keylen);
zolgi zolgiFree(zolgi gi);
// Stores the walk options and flags and fills the argument vector (globbed
// for the file kinds unless ZOLGI_NOGLOB). 0.
int zolgiSetArgs(zolgi gi, const char *const *argv, int ftsOpts, zolgiFlags flags);
// 0 when a new item is ready; non-zero at the end (1), or 2 when a
// database pass was refused (an unknown selector tag or a bad pattern).
int zolgiNext(zolgi gi);
// The current path or label, and header (NULL with ZOLGI_NOHEADER).
const char *zolgiHdrPath(zolgi gi);
Header zolgiHeader(zolgi gi);
zolgiFlags zolgiGetFlags(zolgi gi);
// Arguments that gave no header; -1 without an iterator.
int zolgiNumErrors(zolgi gi);
zolts zolgiTs(zolgi gi);

// The entry-type name of a walk entry in traces ("D", "F", "SL", ...).
const char *zolgiFtsTypeName(int type);
