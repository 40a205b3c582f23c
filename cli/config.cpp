// The configuration, macro and tag-table services of the front end. The
// macro engine, the configuration reader and the tag table are not part of
// this build yet: options that need them say so and fail.
#include <cstdlib>

#include "cli/zolcli.h"
#include "cli/zolcli_macros.h"
#include "core/zolintl.h"

namespace {

[[noreturn]] void unavailable(const char *what) {
    fflush(stdout);
    fprintf(stderr, _("%s: %s is not available in this build\n"), zolcliProgramName, what);
    exit(1);
}

} // namespace

int zolcliReadConfiguration(const char *) { return 0; }
void zolcliDefine(const char *, bool) { unavailable("--define"); }
void zolcliEval(const char *, FILE *) { unavailable("--eval"); }
void zolcliShowRC(FILE *) { unavailable("--showrc"); }
void zolcliPrintQueryTags(FILE *) { unavailable("--querytags"); }
void zolcliFreeConfiguration() {}
int zolcliExpandNumeric(const char *) { return 0; }
