// Header operations of the state machine that other modules use: version
// order of two headers, the package macros, the built-in features check.
#include <cstring>
#include <memory>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/psm.h"
#include "lib/hdrutil.h"
#include "lib/zolds.h"
#include "lib/zolvercmp.h"

namespace {

// Answers questions about a header without needing a machine. The comparison goes from epoch to
// version to release and stops at the first difference, the macro definition copies identifying
// tags into global macros, and the feature check walks the requirements against the built-in set,
// logging each one that is missing.
constexpr int kMacroLevelGlobal = -1;
// A dependency text begins with its kind letter and a blank ("R ").
constexpr size_t kDNEVRPrefix = 2;

struct DsFree {
    void operator()(zolds ds) const { zoldsFree(ds); }
};
using DsPtr = std::unique_ptr<zolds_s, DsFree>;

} // namespace

// The epoch outranks the rest: epoch 1 with version 1.0 is newer than epoch 0 with version 2.0. A
// missing version or release is compared as an empty string.
int zolVersionCompareHeaders(Header first, Header second) {
    uint64_t e1 = headerGetNumber(first, ZOLTAG_EPOCH);
    uint64_t e2 = headerGetNumber(second, ZOLTAG_EPOCH);
    uint32_t a = static_cast<uint32_t>(e1), b = static_cast<uint32_t>(e2);
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    auto text = [](Header h, zolTagVal tag) {
        const char *s = headerGetString(h, tag);
        return s ? s : "";
    };
    int rc = zolVersionCompare(text(first, ZOLTAG_VERSION), text(second, ZOLTAG_VERSION));
    if (rc != 0)
        return rc;
    return zolVersionCompare(text(first, ZOLTAG_RELEASE), text(second, ZOLTAG_RELEASE));
}

void zolpsmDefineMacros(Header h) {
    static const struct {
        const char *name;
        zolTagVal tag;
    } kMacros[] = {
        {"name", ZOLTAG_NAME},
        {"version", ZOLTAG_VERSION},
        {"release", ZOLTAG_RELEASE},
        {"epoch", ZOLTAG_EPOCH},
    };
    if (!h)
        return;
    for (const auto &m : kMacros) {
        // A tag the header lacks is passed over, so a macro defined earlier, such as epoch, is not
        // cleared.
        if (!headerHasTag(h, m.tag))
            continue;
        char *value = headerGetAsString(h, m.tag);
        if (value)
            addMacro(nullptr, m.name, nullptr, value, kMacroLevelGlobal);
        zolFree(value);
    }
}

int zollibDepsCheck(Header h) {
    DsPtr reqs(zoldsNew(h, ZOLTAG_REQUIRENAME));
    if (!reqs)
        return 1;
    zolds provides = nullptr;
    zoldsZollib(&provides, nullptr);
    DsPtr builtin(provides);
    int ok = 1;
    zoldsInit(reqs.get());
    while (zoldsNext(reqs.get()) >= 0) {
        if (!(zoldsFlags(reqs.get()) & ZOLSENSE_ZOLLIB))
            continue;
        // Without a built-in set, each flagged requirement counts as missing.
        if (builtin && zoldsSearch(builtin.get(), reqs.get()) >= 0)
            continue;
        // ok is still 1 only at the first missing feature, so the heading is logged once.
        if (ok) {
            char *nevra = headerGetNEVRAText(h, nullptr);
            zolLog(ZOLLOG_ERR, _("Missing zollib features for %s:\n"), nevra ? nevra : "");
            zolFree(nevra);
        }
        const char *dnevr = zoldsDNEVR(reqs.get());
        // The length test keeps the skip over "R " from stepping past the end of a shorter text.
        zolLog(ZOLLOG_ERR, "\t%s\n",
               dnevr && std::strlen(dnevr) >= kDNEVRPrefix ? dnevr + kDNEVRPrefix : "");
        ok = 0;
    }
    return ok;
}
