/*
 * Turns a path operand into an absolute, cleaned name, and separately tells whether a path can be
 * examined; the two functions share no state.
 */
#include "lib/querypath.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "core/zolfileutil.h"
#include "core/zolmem.h"
#include "platform/zolsys.h"

std::string zolqvAbsolutePath(const char *arg) {
    std::string path;
    // An empty operand passes this test too, both lengths being 0, so it is resolved rather than
    // joined.
    if (strspn(arg, "./") == strlen(arg)) {
        path = zolsysRealpath(arg);
        if (path.empty())
            path = arg;
    } else if (arg[0] == '/') {
        path = arg;
    } else {
        char *cwd = zolGetCwd();
        path = cwd ? cwd : "";
        zolFree(cwd);
        path += "/";
        path += arg;
    }
    // Cleaning works in place on a copy that can only shrink.
    std::string buf = path;
    // buf keeps its old size after the cleaning, so the result is cut at the new terminator.
    zolCleanPath(buf.data());
    return std::string(buf.c_str());
}

int zolqvPathError(const char *path) {
    struct stat st;
    if (zolsysStat(path, &st) == 0)
        return 0;
    // A failure that left errno at 0 would otherwise read as success.
    return errno ? errno : ENOENT;
}
