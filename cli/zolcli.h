// The command-line front end: the records the option callbacks fill, the
// option tables, and the start-up helpers shared by main and the drivers.
#pragma once

#include <cstdio>

#include "core/nurk/nurk.h"
#include "lib/zolflags.h"
#include "lib/zolte.h"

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
    void *specQuery;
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
    int transFlags;
    int probFilter;
    int installFlags; // zolInstallFlags
    int verifySkipFlags;
    int numRelocations;
    int noDeps;
    int includeDocs;
    zolRelocation *relocations;
    char *prefix;
};

// The records and words the option callbacks fill.
extern zolQueryArgs zolcliQueryArgs;
extern zolInstallArgs zolcliInstallArgs;
extern int zolcliQuiet;
extern char *zolcliPipeOutput;
extern char *zolcliRcfiles;
extern char *zolcliRootDir;
extern int zolcliDbModes[3]; // --initdb, --rebuilddb, --verifydb
extern int zolcliConfigured; // -1 until the configuration is read
extern int zolcliFtsOpts;
extern int zolcliGiFlags;
extern int zolcliDebug;
// The program name used as the first field of argument errors.
extern const char *zolcliProgramName;

// The master option table and the tables it includes.
extern nurkOptionEntry zolcliOptionsTable[];
extern nurkOptionEntry zolQVSourceOptions[];
extern nurkOptionEntry zolQueryOptions[];
extern nurkOptionEntry zolVerifyOptions[];
extern nurkOptionEntry zolFtsOptions[];
extern nurkOptionEntry zolSignOptions[];
extern nurkOptionEntry zolDatabaseOptions[];
extern nurkOptionEntry zolInstallOptions[];
extern nurkOptionEntry zolCommonOptions[];

// Writes "PROGRAM: TEXT" (TEXT already translated) to standard error and
// ends the process with status 1.
[[noreturn]] void zolcliArgError(const char *text);
// Reads the configuration once; a failure ends the process with status 1.
void zolcliEnsureConfigured();
// The version line, two notice lines, and the help (log mask above the
// default) or the short usage.
void zolcliPrintUsage(nurkContext con, FILE *fp, int flags);
// The program name of argv[0]: the text after its last "/".
const char *zolcliBaseName(const char *argv0);
// Locale from the environment, the message domain "zol" and the default
// log mask.
void zolcliSetLocale();
// An option context named name that knows the alias files of the
// configuration directory and runs its exec aliases from there.
nurkContext zolcliNewContext(const char *name, int argc, const char **argv,
                             const nurkOptionEntry *options);
// Start-up for programs that use the front end as a library.
nurkContext zolcliInit(int argc, const char **argv, const nurkOptionEntry *options);
nurkContext zolcliFini(nurkContext con);

inline constexpr const char ZOL_VERSION[] = "4.8.1";
