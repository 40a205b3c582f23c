// The command-line front end: the records the option callbacks fill, the
// option tables, and the start-up helpers shared by main and the drivers.
#pragma once

#include <cstdio>

#include "core/nurk/nurk.h"
#include "lib/zolargs.h"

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
