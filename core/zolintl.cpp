/*
 * Sets up gettext for the "zol" domain; a NULL directory is mapped as an empty path.
 */
#include "core/zolintl.h"

#include <string>

#include "platform/zolsys.h"

void zolBindTextDomain(const char *dir) {
    std::string mapped = zolsysMapPath(dir ? dir : "");
    bindtextdomain(ZOL_TEXTDOMAIN, mapped.c_str());
    textdomain(ZOL_TEXTDOMAIN);
}
