// Package files from outside: the whole reader (lead, signature header,
// main header, the chosen check and the merge) over a file held in memory,
// under several verify-skip choices, and the blob check on the raw bytes.
// The seeds are signed by the keys of fuzz_seed_keys.h, so signature
// checks run to the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "core/keyring.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/package.h"
#include "tests/fuzz/fuzz_seed_keys.h"

namespace {

void readOnce(int memfd, zolVSFlags flags) {
    lseek(memfd, 0, SEEK_SET);
    FD_t fd = fdDup(memfd);
    if (fd == nullptr)
        return;
    Header h = nullptr;
    zolReadPackageFileWith(zolFuzzSeedKeyring(), flags, fd, "fuzz", &h);
    if (h != nullptr) {
        size_t len = 0;
        zolFree(headerUnloadBlob(h, &len));
        headerCheckPayloadFormat(h);
        headerFree(h);
    }
    Fclose(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = (zollogSetMask(ZOLLOG_MASK(ZOLLOG_EMERG)), true);
    (void)quiet;
    int memfd = memfd_create("package_fuzz", MFD_CLOEXEC);
    if (memfd < 0)
        return 0;
    if (size && write(memfd, data, size) != static_cast<ssize_t>(size)) {
        close(memfd);
        return 0;
    }
    readOnce(memfd, ZOLVSF_DEFAULT);
    readOnce(memfd, ZOLVSF_NODSAHEADER | ZOLVSF_NORSAHEADER);
    readOnce(memfd, ZOLVSF_NOSIGNATURES | ZOLVSF_NOSHA1HEADER);
    close(memfd);

    // The same bytes as a database header blob and as a package header
    // blob (a length of 0 would mean "unknown", which no reader of outside
    // bytes passes).
    if (size >= 8) {
        char *msg = nullptr;
        headerCheckBlob(zolFuzzSeedKeyring(), ZOLVSF_DEFAULT, data, size, &msg);
        zolFree(msg);
        msg = nullptr;
        headerCheckBlobWith(zolFuzzSeedKeyring(), ZOLVSF_DEFAULT, data, size, 1, &msg);
        zolFree(msg);
    }
    return 0;
}
