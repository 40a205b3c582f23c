// Message translation. The system's texts live in the domain "zol".
#pragma once

#include <libintl.h>

#define ZOL_TEXTDOMAIN "zol"
#define _(s) dgettext(ZOL_TEXTDOMAIN, s)
#define N_(s) s

// Binds the domain "zol" to the message catalogues below dir (a
// "/@unixroot" path is mapped) and makes it the default domain.
void zolBindTextDomain(const char *dir);
