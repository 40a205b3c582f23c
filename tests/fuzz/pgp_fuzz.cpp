// Fuzzes the packet parser: parsing into a container (as a signature item
// or a key), key ids, and the key objects built on them.
#include <cstddef>
#include <cstdint>

#include "core/keyring.h"
#include "core/zolpgp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pgpDig dig = pgpNewDig();
    pgpPrtPkts(data, size, dig, 0);
    pgpFreeDig(dig);

    uint8_t keyid[8];
    pgpPubkeyFingerprint(data, size, keyid);

    zolPubkey key = zolPubkeyNew(data, size);
    pgpFreeDig(zolPubkeyDig(key));
    zolKeyring ring = zolKeyringNew();
    zolKeyringAddKey(ring, key);
    zolPubkeyFree(key);
    // The input as a signature checked against itself as a key.
    dig = pgpNewDig();
    if (pgpPrtPkts(data, size, dig, 0) == 0 && zolKeyringLookup(ring, dig) == ZOLRC_OK) {
        zolDigestCtx ctx = zolDigestInit(PGPHASHALGO_SHA1, 0);
        pgpCheckSigHash(dig, ctx);
        zolDigestFinal(ctx, nullptr, nullptr, 0);
    }
    pgpFreeDig(dig);
    zolKeyringFree(ring);
    return 0;
}
