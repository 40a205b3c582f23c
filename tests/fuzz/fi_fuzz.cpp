// File lists of header blobs from outside: a file-info set is refused or
// built without reading out of bounds, and every accessor, the archive
// path look-up and the relocation of the list stay inside their arrays.
// (The disk is never touched: the configuration-file decisions are left
// to the unit tests.)
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/zolfi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Header h = headerCopyLoad(data, size);
    if (!h)
        return 0;
    int valid = zolfiHeaderCheck(h);
    for (zolfiFlags flags : {(zolfiFlags)ZOLFI_NONE, (zolfiFlags)ZOLFI_INSTALL_SKIPS,
                             (zolfiFlags)ZOLFI_ERASE_SKIPS}) {
        zolfi fi = zolfiNew(nullptr, h, ZOLTAG_BASENAMES, flags);
        // Whatever the full check accepts, every lighter read accepts.
        if (valid && !fi)
            abort();
        for (int n = -1; n <= zolfiFC(fi); n++) {
            zolfiFNIndex(fi, n);
            zolfiFUserIndex(fi, n);
            zolfiFGroupIndex(fi, n);
            zolfiFLinkIndex(fi, n);
            zolfiFLangsIndex(fi, n);
            zolfiFClassIndex(fi, n);
            zolfiFCapsIndex(fi, n);
            zolfiFNlinkIndex(fi, n);
            const uint32_t *deps = nullptr;
            int nd = zolfiFDependsIndex(fi, n, &deps);
            uint32_t sum = 0;
            for (int k = 0; k < nd; k++)
                sum += deps[k];
            size_t len = 0;
            const unsigned char *d = zolfiFDigestIndex(fi, n, nullptr, &len);
            for (size_t k = 0; d && k < len; k++)
                sum += d[k];
            (void)sum;
        }
        for (zolfiInit(fi, 0); zolfiNext(fi) >= 0;) {
            char *hex = zolfiFDigestHex(fi, nullptr);
            zolFree(hex);
            zolfiFN(fi);
        }
        zolfiBuildArchivePaths(fi, h);
        zolfiFindArchivePath(fi, "./usr/bin/a");
        zolfiFree(fi);
    }
    static zolRelocation relocs[] = {{const_cast<char *>("/"), const_cast<char *>("/r")},
                                     {const_cast<char *>("/opt"), nullptr},
                                     {const_cast<char *>("/usr"), const_cast<char *>("/usr/local")},
                                     {nullptr, nullptr}};
    zolfiRelocate(relocs, 3, nullptr, h);
    zolfi fi = zolfiNew(nullptr, h, ZOLTAG_BASENAMES, ZOLFI_NONE);
    zolfiFree(fi);
    headerFree(h);
    return 0;
}
