// The keyring: trusted public keys sorted by key id, and the look-up of a
// signature's signer.
#include <algorithm>
#include <cstring>

#include "core/keyring.h"
#include "core/keyring_internal.h"
#include "core/pgp_internal.h"
#include "core/zolmem.h"
#include "core/zolrefcount.h"

struct zolKeyring_s {
    zolPubkey *keys; // sorted ascending by key id, one reference each
    int32_t numkeys;
    zol::RefCount nrefs;
};

namespace {

bool isZeroId(const uint8_t *id) {
    static const uint8_t zero[8] = {0};
    return memcmp(id, zero, 8) == 0;
}

// The key of that id, or NULL.
zolPubkey findKey(const zolKeyring_s *keyring, const uint8_t *keyid) {
    zolPubkey *begin = keyring->keys;
    zolPubkey *end = begin + keyring->numkeys;
    zolPubkey *it = std::lower_bound(begin, end, keyid, [](zolPubkey k, const uint8_t *id) {
        return memcmp(k->keyid, id, 8) < 0;
    });
    if (it != end && memcmp((*it)->keyid, keyid, 8) == 0)
        return *it;
    return nullptr;
}

// Empties the public-key side and the key material, so that nothing of an
// earlier parse can stand in for the keyring's key.
void resetKeySide(pgpDig dig) {
    zolFree(dig->pubkey.userid);
    zolFree(dig->pubkey.hash);
    memset(&dig->pubkey, 0, sizeof(dig->pubkey));
    zolpgp::freeKey(dig->keydata);
    dig->keydata = nullptr;
}

} // namespace

zolKeyring zolKeyringNew(void) {
    auto *keyring = static_cast<zolKeyring>(zolCalloc(1, sizeof(zolKeyring_s)));
    keyring->nrefs = zol::RefCount(1);
    return keyring;
}

zolKeyring zolKeyringLink(zolKeyring keyring) {
    if (keyring)
        keyring->nrefs.link(keyring, nullptr, false, nullptr);
    return keyring;
}

zolKeyring zolKeyringUnlink(zolKeyring keyring) {
    if (keyring)
        keyring->nrefs.unlink(keyring, nullptr, false, nullptr);
    return nullptr;
}

zolKeyring zolKeyringFree(zolKeyring keyring) {
    if (!keyring)
        return nullptr;
    if (keyring->nrefs.unlink(keyring, nullptr, false, nullptr) > 0)
        return nullptr;
    for (int32_t i = 0; i < keyring->numkeys; i++)
        zolPubkeyFree(keyring->keys[i]);
    zolFree(keyring->keys);
    memset(keyring, 0, sizeof(*keyring));
    zolFree(keyring);
    return nullptr;
}

int zolKeyringAddKey(zolKeyring keyring, zolPubkey key) {
    // A key without an id would answer every signature without one.
    if (!keyring || !key || isZeroId(key->keyid))
        return -1;
    if (findKey(keyring, key->keyid))
        return 1;
    keyring->keys = static_cast<zolPubkey *>(
        zolRealloc(keyring->keys, (size_t(keyring->numkeys) + 1) * sizeof(zolPubkey)));
    keyring->keys[keyring->numkeys++] = zolPubkeyLink(key);
    std::sort(keyring->keys, keyring->keys + keyring->numkeys, [](zolPubkey a, zolPubkey b) {
        return memcmp(a->keyid, b->keyid, 8) < 0;
    });
    return 0;
}

zolRC zolKeyringLookup(zolKeyring keyring, pgpDig dig) {
    if (!keyring || !dig)
        return ZOLRC_NOKEY;
    // Whatever the answer, no key of an earlier parse stays behind.
    resetKeySide(dig);
    pgpDigParams sig = &dig->signature;
    if (isZeroId(sig->signid))
        return ZOLRC_NOKEY;
    zolPubkey key = findKey(keyring, sig->signid);
    if (!key)
        return ZOLRC_NOKEY;
    if (zolpgp::parseIntoPubkey(key->pkt, key->pktlen, dig) != 0)
        return ZOLRC_NOKEY;
    pgpDigParams pub = &dig->pubkey;
    if (sig->pubkey_algo == pub->pubkey_algo && memcmp(sig->signid, pub->signid, 8) == 0)
        return ZOLRC_OK;
    return ZOLRC_NOKEY;
}
