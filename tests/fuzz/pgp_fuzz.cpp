// Fuzzes the packet parser: parsing into a container (as a signature item
// or a key), key ids, and the key objects built on them. The last packet is
// also split off as a signature and checked against the packets before it
// as the key, so that a key and a signature of one input meet in the
// verifier.
#include <cstddef>
#include <cstdint>

#include "core/keyring.h"
#include "core/pgp_internal.h"
#include "core/zolpgp.h"

namespace {

void checkWithRing(zolKeyring ring, const uint8_t *sig, size_t siglen) {
    pgpDig dig = pgpNewDig();
    if (pgpPrtPkts(sig, siglen, dig, 0) == 0 && zolKeyringLookup(ring, dig) == ZOLRC_OK) {
        zolDigestCtx ctx = zolDigestInit(static_cast<pgpHashAlgo>(dig->signature.hash_algo), 0);
        if (ctx == nullptr)
            ctx = zolDigestInit(PGPHASHALGO_SHA1, 0);
        pgpCheckSigHash(dig, ctx);
        zolDigestFinal(ctx, nullptr, nullptr, 0);
    }
    pgpFreeDig(dig);
}

// Offset of the last well-formed packet, or 0 when there is only one.
size_t lastPacket(const uint8_t *data, size_t size) {
    size_t off = 0, last = 0;
    zolpgp::PktFrame f;
    while (off < size && zolpgp::readFrame(data + off, size - off, &f)) {
        last = off;
        off += f.hlen + f.blen;
    }
    return last;
}

} // namespace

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
    checkWithRing(ring, data, size);
    zolKeyringFree(ring);

    size_t split = lastPacket(data, size);
    if (split > 0) {
        ring = zolKeyringNew();
        key = zolPubkeyNew(data, split);
        zolKeyringAddKey(ring, key);
        zolPubkeyFree(key);
        checkWithRing(ring, data + split, size - split);
        zolKeyringFree(ring);
    }
    return 0;
}
