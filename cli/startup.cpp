// Start-up helpers of the front end: argument errors, the one configuration
// read, the usage printer and the library start-up.
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <locale.h>
#include <string>

#include "cli/zolcli.h"
#include "cli/zolcli_macros.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolrc.h"

const char *zolcliProgramName = "zol_s";

// Does not return. Standard output is flushed first so that earlier output appears ahead of the
// error when both go to the same place.
void zolcliArgError(const char *text) {
    fflush(stdout);
    fprintf(stderr, _("%s: %s\n"), zolcliProgramName, text);
    fflush(stderr);
    exit(1);
}

// A negative zolcliConfigured means that nothing has been read yet. The result is stored there, so
// a second call after a successful read does nothing, while a nonzero result ends the process.
void zolcliEnsureConfigured() {
    if (zolcliConfigured < 0)
        zolcliConfigured = zolcliReadConfiguration(zolcliRcfiles);
    if (zolcliConfigured != 0)
        exit(1);
}

// The result points into argv0 and is not a copy. "/usr/bin/zol" gives "zol", and a name without a
// slash comes back whole.
const char *zolcliBaseName(const char *argv0) {
    if (!argv0)
        return "";
    const char *slash = strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

void zolcliPrintUsage(nurkContext con, FILE *fp, int flags) {
    fprintf(fp, _("ZOL version %s\n"), ZOL_VERSION);
    fprintf(fp, "%s\n", _("A console package manager for OS/2 packages and their database."));
    fprintf(fp, "%s\n", _("Give one mode, such as -q, -V, -i, -U, -F, -e or -K, and its arguments."));
    fprintf(fp, "\n");
    // A mask of 0 only queries the current one. Raised verbosity selects the full help instead of
    // the short usage.
    if (zollogSetMask(0) > ZOLLOG_MASK_DEFAULT)
        nurkWriteHelp(con, fp, flags);
    else
        nurkWriteUsage(con, fp, flags);
}

void zolcliSetLocale() {
    setlocale(LC_ALL, "");
    zolBindTextDomain("/@unixroot/usr/share/locale");
    zollogSetMask(ZOLLOG_MASK_DEFAULT);
}

nurkContext zolcliNewContext(const char *name, int argc, const char **argv,
                             const nurkOptionEntry *options) {
    nurkContext con = nurkContextNew(name, argc, argv, options, 0);
    std::string aliases = std::string(zolConfigDir()) + "/zolnurk-" + ZOL_VERSION;
    nurkLoadConfigFile(con, aliases.c_str());
    nurkLoadDefaultConfig(con, 1);
    nurkSetExecPath(con, zolConfigDir(), 1);
    return con;
}

// The program name and locale are set first because the error messages below use them. Without an
// option table there is nothing to parse, and the result is null.
nurkContext zolcliInit(int argc, const char **argv, const nurkOptionEntry *options) {
    zolcliProgramName = zolcliBaseName(argc > 0 && argv ? argv[0] : nullptr);
    zolcliSetLocale();
    if (!options) {
        zolcliEnsureConfigured();
        return nullptr;
    }
    nurkContext con = zolcliNewContext(zolcliProgramName, argc, argv, options);
    // One call has to work through all the options: -1 is the normal end. A positive value is an
    // option code left to the caller, which nothing here handles, so it counts as a table error.
    // Values below -1 are parse errors.
    int rc = nurkNextOption(con);
    if (rc > 0) {
        fprintf(stderr, _("%s: option table misconfigured (%d)\n"), zolcliProgramName, rc);
        exit(1);
    }
    if (rc < -1) {
        fprintf(stderr, "%s: %s: %s\n", zolcliProgramName,
                nurkFailedOptionText(con, NURK_FAILED_TOPLEVEL), nurkErrorText(rc));
        exit(1);
    }
    zolcliEnsureConfigured();
    if (zolcliDebug) {
        // Each pass starts from the mask the previous one set, so debugging raises it by two
        // steps.
        for (int i = 0; i < 2; i++)
            zollogSetMask(zollogRaiseMask(zollogSetMask(0)));
    }
    return con;
}

nurkContext zolcliFini(nurkContext con) { return nurkContextFree(con); }
