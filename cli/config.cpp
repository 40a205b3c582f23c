// The configuration, macro and tag-table services of the front end.
#include <cstdlib>

#include "cli/querytags.h"
#include "cli/zolcli.h"
#include "cli/zolcli_macros.h"
#include "core/zolintl.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "lib/zolds.h"

// Passes the front end's configuration requests on to the core and library services. Definitions
// go into the global macro context and, on request, also into the command-line one, so the final
// cleanup empties both.
int zolcliReadConfiguration(const char *rcfiles) { return zolReadConfigFiles(rcfiles, nullptr); }

void zolcliDefine(const char *text, bool alsoCommandLine) {
    zolDefineMacro(nullptr, text, ZOLMIL_CMDLINE);
    if (alsoCommandLine)
        zolDefineMacro(zolCLIMacroContext, text, ZOLMIL_CMDLINE);
}

void zolcliEval(const char *text, FILE *fp) {
    // The null ends the variable argument list. The expansion is owned here and freed after
    // printing.
    char *out = zolExpand(text, nullptr);
    fprintf(fp, "%s\n", out ? out : "");
    zolFree(out);
}

void zolcliShowRC(FILE *fp) {
    // The feature printer is registered before the call that shows the configuration, so that its
    // output can be included.
    zolSetShowRCFeatures(zoldsShowRCFeatures);
    zolShowRC(fp);
}

void zolcliPrintQueryTags(FILE *fp) { zolPrintQueryTags(fp); }

void zolcliFreeConfiguration() {
    zolFreeMacros(nullptr);
    zolFreeMacros(zolCLIMacroContext);
    zolFreeZolrc();
}

int zolcliExpandNumeric(const char *text) { return zolExpandNumeric(text); }
