// Reading and writing header blobs on descriptors, with the header magic
// in front where package files carry it.
#include <cstring>

#include "core/zolio.h"
#include "core/zolmem.h"
#include "lib/header_internal.h"

namespace {

// A pipe may hand out fewer bytes than asked without being at its end:
// keep reading until the count is reached, the end or an error.
bool readFully(FD_t fd, void *buf, size_t count) {
    char *p = static_cast<char *>(buf);
    size_t done = 0;
    while (done < count) {
        ssize_t n = timedRead(fd, p + done, count - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

Header headerRead(FD_t fd, int magicp) {
    if (fd == nullptr)
        return nullptr;
    unsigned char start[16];
    size_t startLen = magicp ? 16 : 8;
    if (!readFully(fd, start, startLen))
        return nullptr;
    const unsigned char *counts = start;
    if (magicp) {
        if (memcmp(start, header_magic, 4) != 0)
            return nullptr;
        counts = start + 8;
    }
    uint64_t il = hdrGet32(counts);
    uint64_t dl = hdrGet32(counts + 4);
    if ((il & 0xffff0000u) || (dl & 0xff000000u))
        return nullptr;
    uint64_t total = 8 + 16 * il + dl;
    if (total > 0x2000000)
        return nullptr;
    auto *blob = static_cast<unsigned char *>(zolMalloc(total));
    memcpy(blob, counts, 8);
    Header h = nullptr;
    if (readFully(fd, blob + 8, total - 8))
        h = headerLoad(blob, total);
    if (h == nullptr)
        zolFree(blob);
    return h;
}

int headerWrite(FD_t fd, Header h, int magicp) {
    size_t len = 0;
    void *blob = headerUnloadBlob(h, &len);
    if (blob == nullptr)
        return 1;
    int rc = 0;
    if (magicp && Fwrite(header_magic, 1, sizeof(header_magic), fd) != sizeof(header_magic))
        rc = 1;
    if (rc == 0 && Fwrite(blob, 1, len, fd) != static_cast<ssize_t>(len))
        rc = 1;
    zolFree(blob);
    return rc;
}
