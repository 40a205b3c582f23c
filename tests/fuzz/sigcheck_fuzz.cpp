// Package files from outside through the signature check mode (-K): lead,
// signature header, main header and payload read with every item verified
// and the result line formatted, plain and verbose, with digests only,
// signatures only and both. The seeds are signed by the keys of
// fuzz_seed_keys.h.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "core/keyring.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "lib/sigmodes.h"
#include "lib/zolflags.h"
#include "tests/fuzz/fuzz_seed_keys.h"

namespace {

void checkOnce(int memfd, int flags, uint32_t mask) {
    lseek(memfd, 0, SEEK_SET);
    FD_t fd = fdDup(memfd);
    if (fd == nullptr)
        return;
    // The mask decides the form of the result line; the callback keeps it
    // off the terminal.
    zollogSetMask(mask);
    zolVerifySignatures(zolFuzzSeedKeyring(), flags, fd, "fuzz");
    Fclose(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool silent = (zollogSetCallback([](zollogRec *, void *) { return 0; }, nullptr), true);
    (void)silent;
    int memfd = memfd_create("sigcheck_fuzz", MFD_CLOEXEC);
    if (memfd < 0)
        return 0;
    if (size && write(memfd, data, size) != static_cast<ssize_t>(size)) {
        close(memfd);
        return 0;
    }
    constexpr int BOTH = ZOLVERIFY_DIGEST | ZOLVERIFY_SIGNATURE;
    checkOnce(memfd, BOTH, ZOLLOG_MASK_DEFAULT);
    checkOnce(memfd, BOTH, ZOLLOG_MASK_ALL);
    checkOnce(memfd, ZOLVERIFY_DIGEST, ZOLLOG_MASK_DEFAULT);
    checkOnce(memfd, ZOLVERIFY_SIGNATURE, ZOLLOG_MASK_DEFAULT);
    close(memfd);
    zollogClose(); // the kept records of this input
    return 0;
}
