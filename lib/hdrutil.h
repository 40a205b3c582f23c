// Small header utilities: source test, colour, name-version texts and
// field pointers, and conversion between the old and the compressed file
// list.
#pragma once

#include <cstdint>

#include "lib/header.h"
#include "lib/zolvercmp.h"

// True when h has no ZOLTAG_SOURCEZOL (source packages carry none).
bool headerIsSource(Header h);
// The OR of the file colours (ZOLTAG_HEADERCOLOR).
uint32_t headerGetColor(Header h);

// New texts of ZOLTAG_EVR, ZOLTAG_NEVR and ZOLTAG_NEVRA (caller frees with
// zolFree); *namep, when given, points at the header's name (or NULL).
char *headerGetEVRText(Header h, const char **namep);
char *headerGetNEVRText(Header h, const char **namep);
char *headerGetNEVRAText(Header h, const char **namep);

// Pointers into the header, or NULL for absent fields; nothing is copied.
// Each out-pointer may be NULL. Returns 0.
int headerGetNEVRAFields(Header h, const char **namep, const uint32_t **epochp,
                         const char **versionp, const char **releasep, const char **archp);
int headerGetNVRFields(Header h, const char **namep, const char **versionp,
                       const char **releasep);

enum headerConvOps {
    HEADERCONV_EXPANDFILELIST = 0,   // directory + base names -> one path per file
    HEADERCONV_COMPRESSFILELIST = 1, // one path per file -> directory + base names
    HEADERCONV_RETROFIT_V3 = 2,      // bring an old-layout header up to date
};
// 1 when done; 0 for no header or an unknown mode.
int headerConvertLegacy(Header h, int op);
