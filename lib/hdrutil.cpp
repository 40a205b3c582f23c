// Header utilities that read a few well-known tags.
#include "lib/hdrutil.h"

#include "lib/zoltd.h"

// Reads a header's source mark, colour, name-version texts and single fields through the generic
// tag getters. The three text getters share one helper that differs only by tag, and the NVR
// getter is the NEVRA getter with two fields left out. Field pointers borrow the header's storage,
// so they must not outlive it.
bool headerIsSource(Header h) { return !headerHasTag(h, ZOLTAG_SOURCEZOL); }

uint32_t headerGetColor(Header h) { return (uint32_t)headerGetNumber(h, ZOLTAG_HEADERCOLOR); }

namespace {

char *nameText(Header h, zolTagVal tag, const char **namep) {
    if (namep)
        *namep = headerGetString(h, ZOLTAG_NAME);
    return headerGetAsString(h, tag);
}

void setField(const char **out, Header h, zolTagVal tag) {
    // A null out skips the look-up; otherwise an absent tag overwrites the caller's old value with
    // NULL.
    if (out)
        *out = headerGetString(h, tag);
}

} // namespace

char *headerGetEVRText(Header h, const char **namep) { return nameText(h, ZOLTAG_EVR, namep); }
char *headerGetNEVRText(Header h, const char **namep) { return nameText(h, ZOLTAG_NEVR, namep); }
char *headerGetNEVRAText(Header h, const char **namep) { return nameText(h, ZOLTAG_NEVRA, namep); }

int headerGetNEVRAFields(Header h, const char **namep, const uint32_t **epochp,
                         const char **versionp, const char **releasep, const char **archp) {
    setField(namep, h, ZOLTAG_NAME);
    setField(versionp, h, ZOLTAG_VERSION);
    setField(releasep, h, ZOLTAG_RELEASE);
    setField(archp, h, ZOLTAG_ARCH);
    if (epochp) {
        // Without the allocate flag the number stays inside the header.
        zoltd_s td;
        zoltdReset(&td);
        *epochp = headerGet(h, ZOLTAG_EPOCH, &td, HEADERGET_DEFAULT) ? zoltdGetUint32(&td) : nullptr;
        // The epoch pointer handed out above stays usable because the number belongs to the
        // header, not to td.
        zoltdFreeData(&td);
    }
    // Absent fields do not change the result, so callers must test each pointer.
    return 0;
}

int headerGetNVRFields(Header h, const char **namep, const char **versionp,
                       const char **releasep) {
    return headerGetNEVRAFields(h, namep, nullptr, versionp, releasep, nullptr);
}
