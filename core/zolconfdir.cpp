/*
 * Picks the configuration directory once, at the first call; an empty ZOL_CONFIGDIR counts as
 * unset.
 */
#include <cstdlib>
#include <string>

#include "core/zolrc.h"

const char *zolConfigDir() {
    static const std::string dir = [] {
        const char *env = getenv("ZOL_CONFIGDIR");
        return std::string(env && *env ? env : "/@unixroot/usr/lib/zol");
    }();
    return dir.c_str();
}
