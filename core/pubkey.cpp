// Public-key objects: the binary packets of one key and its key id.
#include <cstdlib>
#include <cstring>

#include "core/base64.h"
#include "core/keyring.h"
#include "core/keyring_internal.h"
#include "core/zolmem.h"

zolPubkey zolPubkeyNew(const uint8_t *pkt, size_t pktlen) {
    if (!pkt || pktlen == 0)
        return nullptr;
    auto *key = static_cast<zolPubkey>(zolCalloc(1, sizeof(zolPubkey_s)));
    // A key whose id cannot be computed keeps an all-zero id; the keyring
    // refuses such keys.
    if (pgpPubkeyFingerprint(pkt, pktlen, key->keyid) != 0)
        memset(key->keyid, 0, sizeof(key->keyid));
    key->pkt = static_cast<uint8_t *>(zolMalloc(pktlen));
    memcpy(key->pkt, pkt, pktlen);
    key->pktlen = pktlen;
    key->nrefs = zol::RefCount(1);
    return key;
}

zolPubkey zolPubkeyRead(const char *filename) {
    uint8_t *pkt = nullptr;
    size_t pktlen = 0;
    if (pgpReadPkts(filename, &pkt, &pktlen) <= 0)
        return nullptr;
    zolPubkey key = zolPubkeyNew(pkt, pktlen);
    zolFree(pkt);
    return key;
}

zolPubkey zolPubkeyLink(zolPubkey key) {
    if (key)
        key->nrefs.link(key, nullptr, false, nullptr);
    return key;
}

zolPubkey zolPubkeyUnlink(zolPubkey key) {
    if (key)
        key->nrefs.unlink(key, nullptr, false, nullptr);
    return nullptr;
}

zolPubkey zolPubkeyFree(zolPubkey key) {
    if (!key)
        return nullptr;
    if (key->nrefs.unlink(key, nullptr, false, nullptr) > 0)
        return nullptr;
    zolFree(key->pkt);
    memset(key, 0, sizeof(*key));
    zolFree(key);
    return nullptr;
}

char *zolPubkeyBase64(zolPubkey key) {
    if (!key)
        return nullptr;
    // The encoder's block is the project allocator's: callers release it
    // with zolFree.
    return b64Encode(key->pkt, key->pktlen, -1);
}

pgpDig zolPubkeyDig(zolPubkey key) {
    if (!key)
        return nullptr;
    pgpDig dig = pgpNewDig();
    // A key that does not parse gives nothing rather than a half-filled
    // container.
    if (pgpPrtPkts(key->pkt, key->pktlen, dig, 0) != 0)
        return pgpFreeDig(dig);
    static const uint8_t zero[8] = {0};
    pgpDigParams pub = &dig->pubkey;
    if (memcmp(pub->signid, zero, 8) == 0 || memcmp(pub->time, zero, 4) == 0 || !pub->userid)
        return pgpFreeDig(dig);
    return dig;
}
