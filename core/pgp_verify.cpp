// Signature verification: the digest of the signed data plus the
// signature's hashed material, checked by NSS against the key material.
#include <cstring>
#include <vector>

#include <nss/cryptohi.h>
#include <nss/keyhi.h>
#include <nss/pk11pub.h>
#include <nss/secoid.h>

#include "core/digest_algos.h"
#include "core/pgp_internal.h"
#include "core/zolmem.h"

namespace {

// Maps an OpenPGP hash number to the NSS identifier. On false, oid is left unset, so callers must
// test the result before using it.
bool hashOid(uint8_t hashAlgo, SECOidTag *oid) {
    const zolHashAlgoRow *row = zolHashAlgoFind(hashAlgo);
    if (!row)
        return false;
    *oid = row->oid;
    return true;
}

zolRC verifyRsa(pgpDig dig, std::vector<uint8_t> &digest) {
    pgpDigParams sig = &dig->signature;
    SECOidTag oid;
    // The algorithm came from the signature, the key type from the key itself; a mismatch ends
    // here.
    if (!hashOid(sig->hash_algo, &oid) || dig->keydata->keyType != rsaKey)
        return ZOLRC_FAIL;
    unsigned int siglen = SECKEY_SignatureLen(dig->keydata);
    SECItem *value = dig->sigdata;
    // A value longer than the modulus would make the offset below wrap around, so it must be
    // refused before the copy.
    if (siglen == 0 || value->len > siglen)
        return ZOLRC_FAIL;
    // The MPI drops leading zero bytes; NSS wants the full modulus length.
    std::vector<uint8_t> padded(siglen, 0);
    // Right-aligns the value: with a 256-byte modulus and 255 bytes of value, the copy starts at
    // offset 1 after one zero byte.
    memcpy(padded.data() + (siglen - value->len), value->data, value->len);
    SECItem sigItem = {siBuffer, padded.data(), siglen};
    SECItem digItem = {siBuffer, digest.data(), static_cast<unsigned int>(digest.size())};
    SECStatus st = VFY_VerifyDigestDirect(&digItem, dig->keydata, &sigItem,
                                          SEC_OID_PKCS1_RSA_ENCRYPTION, oid, nullptr);
    return st == SECSuccess ? ZOLRC_OK : ZOLRC_FAIL;
}

zolRC verifyDsa(pgpDig dig, std::vector<uint8_t> &digest) {
    // 40 bytes are the two 20-byte numbers r and s, one after the other.
    if (dig->keydata->keyType != dsaKey || dig->sigdata->len != 40)
        return ZOLRC_FAIL;
    SECItem digItem = {siBuffer, digest.data(), static_cast<unsigned int>(digest.size())};
    SECStatus st = PK11_Verify(dig->keydata, dig->sigdata, &digItem, nullptr);
    return st == SECSuccess ? ZOLRC_OK : ZOLRC_FAIL;
}

} // namespace

zolRC pgpCheckSigHash(pgpDig dig, zolDigestCtx ctx) {
    if (!dig || !ctx)
        return ZOLRC_FAIL;
    pgpDigParams sig = &dig->signature;
    // Without a key or a signature value there is nothing to verify.
    if (!dig->keydata || !dig->sigdata)
        return ZOLRC_FAIL;
    // Finishing works on a duplicate, so the caller's context keeps its state and can be used for
    // another signature over the same data.
    zolDigestCtx copy = zolDigestDup(ctx);
    if (!copy)
        return ZOLRC_FAIL;
    if (sig->hash && sig->hashlen)
        zolDigestUpdate(copy, sig->hash, sig->hashlen);
    if (sig->version == 4) {
        // Version 4 ends the hashed data with the version, 0xff and the hashed length, high byte
        // first: a length of 26 gives 04 ff 00 00 00 1a. It must come after the hashed material.
        uint8_t trailer[6] = {sig->version, 0xff, uint8_t(sig->hashlen >> 24),
                              uint8_t(sig->hashlen >> 16), uint8_t(sig->hashlen >> 8),
                              uint8_t(sig->hashlen)};
        zolDigestUpdate(copy, trailer, sizeof(trailer));
    }
    void *out = nullptr;
    size_t outlen = 0;
    zolDigestFinal(copy, &out, &outlen, 0);
    // The digest is copied so that its block can be released before the returns below.
    std::vector<uint8_t> digest(static_cast<uint8_t *>(out), static_cast<uint8_t *>(out) + outlen);
    zolFree(out);
    // The signature carries the first two digest bytes. A mismatch fails early, without public-key
    // work; a match proves nothing yet.
    if (digest.size() < 2 || memcmp(digest.data(), sig->signhash16, 2) != 0)
        return ZOLRC_FAIL;
    switch (sig->pubkey_algo) {
    case PGPPUBKEYALGO_RSA:
        // The context must be of the algorithm the signature names.
        if (digest.size() != zolDigestLength(sig->hash_algo))
            return ZOLRC_FAIL;
        return verifyRsa(dig, digest);
    case PGPPUBKEYALGO_DSA:
        return verifyDsa(dig, digest);
    default:
        return ZOLRC_FAIL;
    }
}
