// The parameter container and the NSS key and signature objects it holds.
#include <cstring>

#include <nss/keyhi.h>
#include <nss/secitem.h>

#include "core/pgp_internal.h"
#include "core/zolmem.h"

namespace {

// Builds NSS public keys and signature items from raw number bytes, and manages the container that
// owns them. Each key lives in an arena of its own together with its numbers, so destroying the
// key releases everything at once. Cleaning empties a container for another parse, while freeing
// also releases the container itself.
void cleanParams(pgpDigParams_s *p) {
    zolFree(p->userid);
    zolFree(p->hash);
    // Clears the freed pointers, and also the saved flags and algorithm, whose zero values tell
    // the parser that the fields are still open.
    memset(p, 0, sizeof(*p));
}

bool copyMpi(PLArenaPool *arena, SECItem *item, const zolpgp::Mpi &m) {
    // An empty MPI makes no key: NSS would only fail later, less clearly.
    if (m.nbytes == 0)
        return false;
    if (!SECITEM_AllocItem(arena, item, static_cast<unsigned int>(m.nbytes)))
        return false;
    memcpy(item->data, m.mag, m.nbytes);
    return true;
}

// The arena is handed out so that the caller can place the key's numbers in it; arenap is set only
// on success.
SECKEYPublicKey *newKey(KeyType type, PLArenaPool **arenap) {
    PLArenaPool *arena = PORT_NewArena(DER_DEFAULT_CHUNKSIZE);
    if (!arena)
        return nullptr;
    auto *key = static_cast<SECKEYPublicKey *>(PORT_ArenaZAlloc(arena, sizeof(SECKEYPublicKey)));
    if (!key) {
        PORT_FreeArena(arena, PR_FALSE);
        return nullptr;
    }
    key->arena = arena;
    key->keyType = type;
    // The key is not loaded on any token yet.
    key->pkcs11ID = CK_INVALID_HANDLE;
    key->pkcs11Slot = nullptr;
    *arenap = arena;
    return key;
}

} // namespace

namespace zolpgp {

SECKEYPublicKey *newRsaKey(const Mpi &n, const Mpi &e) {
    PLArenaPool *arena = nullptr;
    SECKEYPublicKey *key = newKey(rsaKey, &arena);
    if (!key)
        return nullptr;
    if (!copyMpi(arena, &key->u.rsa.modulus, n) || !copyMpi(arena, &key->u.rsa.publicExponent, e)) {
        // Also releases a modulus already copied, since it shares the key's arena.
        SECKEY_DestroyPublicKey(key);
        return nullptr;
    }
    return key;
}

SECKEYPublicKey *newDsaKey(const Mpi &p, const Mpi &q, const Mpi &g, const Mpi &y) {
    PLArenaPool *arena = nullptr;
    SECKEYPublicKey *key = newKey(dsaKey, &arena);
    if (!key)
        return nullptr;
    if (!copyMpi(arena, &key->u.dsa.params.prime, p) ||
        !copyMpi(arena, &key->u.dsa.params.subPrime, q) ||
        !copyMpi(arena, &key->u.dsa.params.base, g) || !copyMpi(arena, &key->u.dsa.publicValue, y)) {
        SECKEY_DestroyPublicKey(key);
        return nullptr;
    }
    return key;
}

// Without an arena the item and its data are heap blocks, to be released with freeSigItem.
SECItem *newSigItem(const uint8_t *data, size_t len) {
    if (len == 0)
        return nullptr;
    SECItem *item = SECITEM_AllocItem(nullptr, nullptr, static_cast<unsigned int>(len));
    if (!item)
        return nullptr;
    memcpy(item->data, data, len);
    return item;
}

void freeKey(SECKEYPublicKey *key) {
    if (key)
        SECKEY_DestroyPublicKey(key);
}

void freeSigItem(SECItem *item) {
    // PR_TRUE frees the item structure as well as its zeroed data.
    if (item)
        SECITEM_ZfreeItem(item, PR_TRUE);
}

} // namespace zolpgp

// Must start zeroed, because cleaning frees whatever pointers it finds.
pgpDig pgpNewDig(void) { return static_cast<pgpDig>(zolCalloc(1, sizeof(pgpDig_s))); }

void pgpCleanDig(pgpDig dig) {
    if (!dig)
        return;
    cleanParams(&dig->signature);
    cleanParams(&dig->pubkey);
    zolpgp::freeKey(dig->keydata);
    // Keeps a second clean from destroying the same key again.
    dig->keydata = nullptr;
    zolpgp::freeSigItem(dig->sigdata);
    dig->sigdata = nullptr;
}

// The null result lets a caller clear its variable in the same statement.
pgpDig pgpFreeDig(pgpDig dig) {
    if (dig) {
        pgpCleanDig(dig);
        zolFree(dig);
    }
    return nullptr;
}
