// The argument records that the front end fills from the command line and
// hands to the query, verify, install and erase drivers, the spec query and
// the engine. They live below the front end so that every layer that is
// given one can read it; the one global instance of each is the front
// end's (cli/zolcli.h).
#pragma once

#include "lib/zolflags.h"
#include "lib/zolte.h" // zolRelocation

// Where query and verify arguments come from.
enum zolQVSource {
    ZOLQV_PACKAGE = 0,
    ZOLQV_PATH = 1,          // -f: owning file
    ZOLQV_ALL = 2,           // -a
    ZOLQV_PKGFILE = 3,       // -p: package file
    ZOLQV_GROUP = 4,         // -g
    ZOLQV_WHATPROVIDES = 5,
    ZOLQV_WHATREQUIRES = 6,
    ZOLQV_TRIGGEREDBY = 7,
    ZOLQV_DBOFFSET = 8,      // --querybynumber
    ZOLQV_SPECFILE = 9,
    ZOLQV_PKGID = 10,
    ZOLQV_HDRID = 11,
    ZOLQV_FILEID = 12,
    ZOLQV_TID = 13,
    ZOLQV_HDLIST = 14,
    ZOLQV_FTSWALK = 15,
};

// The query and verify argument record. The iterator and output fields
// belong to the query and verify drivers, which give them their types.
struct zolQueryArgs {
    int source;         // zolQVSource codes, ORed
    int sourceCount;
    int flags;          // zolQueryFlags
    int fileAttrFilter; // file attribute bits left out of listings
    void *matchIterator;
    void *iterator;
    int iteratorStatus;
    void *showPackage;
    // The spec-file query (spec/zolspec.h: zolQuerySpecFile), set by main.
    int (*specQuery)(struct zolts_s *ts, zolQueryArgs *qva, const char *arg);
    int reserved1;
    char *queryFormat; // owned
    int sign;
    const char *passPhrase;
    int reserved2;
    char mode;      // 'q', 'V', 'K', 'I', 'A', 'R', 'D' or 0
    char modeSpace; // ' ' together with mode
};

// One relocation (lib/zolte.h): in these records the old path is owned
// and the new path points into it (or is NULL for an excluded path).

// The install and erase argument record.
struct zolInstallArgs {
    int transFlags;      // zoltransFlags
    int probFilter;      // zolprobFilterFlags
    int installFlags; // zolInstallFlags
    int verifySkipFlags; // zolQueryFlags skip bits: ZOLVERIFY_DIGEST, _SIGNATURE, _HDRCHK
    int numRelocations;
    int noDeps;
    int includeDocs;
    zolRelocation *relocations;
    char *prefix;
};
