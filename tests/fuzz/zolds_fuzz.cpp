// Dependencies from outside (a package's header, a database record): the
// kinds are read, checked, printed, compared, searched and merged, the EVR
// texts split, the per-file dependency tags built and the header matched
// against its own requirements. A crafted header must be refused or
// handled, never read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/zolds.h"
#include "lib/zolps.h"

namespace {

// Pairwise work is bounded so that a large input stays a quick one.
constexpr int kPairLimit = 32;

int quiet(zollogRec *, void *) { return 0; }

const zolTagVal kKinds[] = {ZOLTAG_PROVIDENAME, ZOLTAG_REQUIRENAME, ZOLTAG_CONFLICTNAME,
                            ZOLTAG_TRIGGERNAME, ZOLTAG_OBSOLETENAME};

void exercise(Header h, zolds ds, zolps ps) {
    zolds merged = nullptr;
    for (zoldsInit(ds); zoldsNext(ds) >= 0;) {
        zoldsDNEVR(ds);
        char *t = zoldsNewDNEVR("x", ds);
        zolFree(t);
        if (const char *evr = zoldsEVR(ds)) {
            std::string copy = evr;
            const char *e, *v, *r;
            parseEVR(copy.data(), &e, &v, &r);
        }
        if (zoldsIx(ds) < kPairLimit) {
            zolds one = zoldsSingle(ZOLTAG_PROVIDENAME, zoldsN(ds), zoldsEVR(ds), zoldsFlags(ds));
            zoldsMerge(&merged, one);
            zoldsCompare(one, ds);
            zoldsCompare(ds, one);
            zoldsFind(merged, one);
            zoldsSearch(merged, ds);
            zoldsFree(one);
            zoldsAnyMatchesDep(h, ds, 1);
            zoldsNVRMatchesDep(h, ds, 0);
            zoldsProblem(ps, "fuzz", ds, nullptr, 1);
        }
    }
    zoldsMerge(&merged, ds);
    zoldsFree(merged);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Header h = headerCopyLoad(data, size);
    if (h == nullptr)
        return 0;
    // Refusals are logged; they are expected here and kept nowhere.
    zollogSetCallback(quiet, nullptr);
    zoldsHeaderCheck(h);
    zolps ps = zolpsCreate();
    for (zolTagVal tag : kKinds) {
        zolds ds = zoldsNew(h, tag);
        if (ds)
            exercise(h, ds, ps);
        zoldsFree(ds);
    }
    zolds self = zoldsThis(h, ZOLTAG_PROVIDENAME, ZOLSENSE_EQUAL);
    zoldsFree(self);
    char *buf = nullptr;
    size_t len = 0;
    if (FILE *out = open_memstream(&buf, &len)) {
        zolpsPrint(out, ps);
        fclose(out);
    }
    free(buf);
    zolpsFree(ps);
    for (zolTagVal tag : {ZOLTAG_FILEPROVIDE, ZOLTAG_FILEREQUIRE}) {
        zoltd_s td;
        zoltdReset(&td);
        if (headerGet(h, tag, &td, HEADERGET_EXT))
            zoltdFreeData(&td);
    }
    headerFree(h);
    zollogClose();
    return 0;
}
