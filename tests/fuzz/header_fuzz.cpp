// Header blobs from outside: loading must refuse or accept without
// reading out of bounds; an accepted blob must export to the same bytes,
// reload, and hand out every value and region.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/zolmem.h"
#include "lib/header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 8) {
        uint32_t il = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
        if (il < 0x10000) {
            std::vector<headerEntryInfo_s> info(il);
            uint64_t avail = (size - 8) / 16;
            uint32_t n = static_cast<uint32_t>(il < avail ? il : avail);
            headerCheckEntries(n, static_cast<uint32_t>(size), data + 8, info.data(), 0);
            headerCheckEntries(n, static_cast<uint32_t>(size), data + 8, info.data(), 1);
        }
    }
    Header h = headerCopyLoad(data, size);
    if (h == nullptr)
        return 0;
    size_t len = 0;
    void *blob = headerUnloadBlob(h, &len);
    // A loaded blob exports as it came; a legacy one (first tag 100 or
    // more) becomes an explicit image region.
    bool legacy = size >= 12 && (int32_t)((uint32_t(data[8]) << 24) | (uint32_t(data[9]) << 16) |
                                          (uint32_t(data[10]) << 8) | data[11]) >= 100;
    if (blob == nullptr || (!legacy && (len != size || memcmp(blob, data, size) != 0)))
        abort();
    HeaderIterator hi = headerInitIterator(h);
    zoltd_s td;
    while (headerNext(hi, &td)) {
        for (zoltdInit(&td); zoltdNext(&td) >= 0;) {
            zoltdGetNumber(&td);
            zoltdGetString(&td);
        }
        zoltdFreeData(&td);
    }
    headerFreeIterator(hi);
    for (zolTagVal tag : {61, 62, 63, 1004}) {
        if (headerGet(h, tag, &td, HEADERGET_DEFAULT))
            zoltdFreeData(&td);
    }
    // Changes on top of loaded data: appends, translations, deletes.
    headerPutString(h, ZOLTAG_NAME, "fuzz");
    uint32_t v = 7;
    headerPutUint32(h, ZOLTAG_FILESIZES, &v, 1);
    headerPutString(h, ZOLTAG_BASENAMES, "f");
    headerAddI18NString(h, ZOLTAG_SUMMARY, "s", "de");
    if (size > 12)
        headerDel(h, static_cast<zolTagVal>(data[size - 1] | (data[size - 2] << 8)));
    headerSizeOf(h, 1);
    Header r = headerReload(h, ZOLTAG_HEADERIMMUTABLE);
    if (r == nullptr && size < 0x100000)
        abort(); // an exported header loads again
    headerFree(r);
    zolFree(blob);
    return 0;
}
