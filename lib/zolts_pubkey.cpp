// Public-key import: an OpenPGP public key becomes a "gpg-pubkey"
// pseudo-package in the database and a trusted key of the set's keyring.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/hdrformat.h"
#include "lib/zoldb.h"
#include "lib/zollock.h"
#include "lib/zolts_internal.h"

namespace {

struct ZolFreeDeleter {
    void operator()(void *p) const { zolFree(p); }
};
using ZolText = std::unique_ptr<char, ZolFreeDeleter>;

struct DigDeleter {
    void operator()(pgpDig dig) const { pgpFreeDig(dig); }
};
using DigPtr = std::unique_ptr<pgpDig_s, DigDeleter>;

struct PubkeyDeleter {
    void operator()(zolPubkey key) const { zolPubkeyFree(key); }
};
using PubkeyPtr = std::unique_ptr<zolPubkey_s, PubkeyDeleter>;

struct KeyringDeleter {
    void operator()(zolKeyring kr) const { zolKeyringFree(kr); }
};
using KeyringPtr = std::unique_ptr<zolKeyring_s, KeyringDeleter>;

struct HeaderDeleter {
    void operator()(Header h) const { headerFree(h); }
};
using HeaderPtr = std::unique_ptr<headerToken_s, HeaderDeleter>;

struct LockDeleter {
    void operator()(zollock lock) const { zoltsFreeLock(lock); }
};
using LockPtr = std::unique_ptr<zollock_s, LockDeleter>;

const char kPubkeyName[] = "gpg-pubkey";
// The version of the program that made the pseudo-package.
const char kProgramVersion[] = "4.8.1";
const uint32_t kPubkeyProvideFlags = ZOLSENSE_EQUAL | ZOLSENSE_PUBKEY;

// The texts that name a key: its id (16 and 8 hexadecimal digits) and
// creation time (8 digits).
struct KeyNames {
    std::string k16, k8, t;
};

KeyNames keyNames(const pgpDigParams_s &pub) {
    KeyNames n;
    ZolText id(pgpHexStr(pub.signid, sizeof(pub.signid)));
    ZolText t(pgpHexStr(pub.time, sizeof(pub.time)));
    n.k16 = id.get();
    n.k8 = n.k16.substr(n.k16.size() - 8);
    n.t = t.get();
    return n;
}

// A key is trusted only when its first packet is a public key of a version
// this system verifies, with a key id and a creation time.
DigPtr parseImportKey(zolPubkey key) {
    DigPtr dig(zolPubkeyDig(key));
    if (!dig)
        return nullptr;
    const pgpDigParams_s &pub = dig->pubkey;
    if (pub.tag != PGPTAG_PUBLIC_KEY || (pub.version != 3 && pub.version != 4))
        return nullptr;
    return dig;
}

// Whether the keyring already trusts a key with this id.
bool keyringHolds(zolKeyring kr, const pgpDigParams_s &pub) {
    DigPtr probe(pgpNewDig());
    memcpy(probe->signature.signid, pub.signid, sizeof(pub.signid));
    probe->signature.pubkey_algo = pub.pubkey_algo;
    return zolKeyringLookup(kr, probe.get()) == ZOLRC_OK;
}

// Whether the database already holds the pseudo-package of this key.
bool databaseHolds(zolts ts, const KeyNames &n) {
    zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_NAME, kPubkeyName, 0);
    if (!mi)
        return false;
    bool found = false;
    if (zoldbSetIteratorSelector(mi, ZOLTAG_VERSION, ZOLDB_MATCH_STRCMP, n.k8.c_str()) == 0 &&
        zoldbSetIteratorSelector(mi, ZOLTAG_RELEASE, ZOLDB_MATCH_STRCMP, n.t.c_str()) == 0)
        found = zoldbNextIterator(mi) != nullptr;
    zoldbFreeIterator(mi);
    return found;
}

int putI18N(Header h, zolTagVal tag, const char *text) {
    return headerAddI18NString(h, tag, text, "C");
}

} // namespace

int zoltsPubkeyHeader(zolts ts, zolPubkey key, Header h) {
    if (!ts || !key || !h)
        return -1;
    ZolText b64(zolPubkeyBase64(key));
    DigPtr dig(zolPubkeyDig(key));
    if (!b64 || !dig)
        return -1;
    const pgpDigParams_s &pub = dig->pubkey;
    KeyNames n = keyNames(pub);
    std::string u = pub.userid ? pub.userid : "none";
    std::string pv = std::to_string(pub.version) + ":" + n.k16 + "-" + n.t;
    std::string summary = "gpg(" + u + ")";
    std::string byId = "gpg(" + n.k8 + ")";

    const char *b64p = b64.get();
    headerPutStringArray(h, ZOLTAG_PUBKEYS, &b64p, 1);
    ZolText armor(headerFormat(h, "%{pubkeys:armor}", nullptr));
    if (!armor)
        return -1;

    headerPutString(h, ZOLTAG_NAME, kPubkeyName);
    headerPutString(h, ZOLTAG_VERSION, n.k8.c_str());
    headerPutString(h, ZOLTAG_RELEASE, n.t.c_str());
    putI18N(h, ZOLTAG_DESCRIPTION, armor.get());
    putI18N(h, ZOLTAG_GROUP, "Public Keys");
    headerPutString(h, ZOLTAG_LICENSE, "pubkey");
    putI18N(h, ZOLTAG_SUMMARY, summary.c_str());
    uint32_t zero = 0;
    headerPutUint32(h, ZOLTAG_SIZE, &zero, 1);
    const char *names[2] = {summary.c_str(), byId.c_str()};
    const char *versions[2] = {pv.c_str(), pv.c_str()};
    uint32_t flags[2] = {kPubkeyProvideFlags, kPubkeyProvideFlags};
    headerPutStringArray(h, ZOLTAG_PROVIDENAME, names, 2);
    headerPutStringArray(h, ZOLTAG_PROVIDEVERSION, versions, 2);
    headerPutUint32(h, ZOLTAG_PROVIDEFLAGS, flags, 2);
    headerPutString(h, ZOLTAG_ZOLVERSION, kProgramVersion);
    headerPutString(h, ZOLTAG_BUILDHOST, "localhost");
    headerPutString(h, ZOLTAG_SOURCEZOL, "(none)");
    uint32_t tid = static_cast<uint32_t>(ts->tid);
    headerPutUint32(h, ZOLTAG_INSTALLTIME, &tid, 1);
    headerPutUint32(h, ZOLTAG_BUILDTIME, &tid, 1);
    return 0;
}

zolRC zoltsImportPubkey(zolts ts, const unsigned char *pkt, size_t pktlen) {
    if (!ts || !pkt || pktlen == 0)
        return ZOLRC_FAIL;
    PubkeyPtr key(zolPubkeyNew(pkt, pktlen));
    DigPtr dig = key ? parseImportKey(key.get()) : nullptr;
    if (!dig)
        return ZOLRC_FAIL;
    KeyNames n = keyNames(dig->pubkey);

    KeyringPtr keyring(zoltsGetKeyring(ts, 1));
    if (keyringHolds(keyring.get(), dig->pubkey))
        return ZOLRC_FAIL;

    HeaderPtr h(headerNew());
    if (zoltsPubkeyHeader(ts, key.get(), h.get()) != 0)
        return ZOLRC_FAIL;

    // The import changes the database: one process at a time, and the
    // duplicate test and the add under the same lock.
    LockPtr lock(zoltsAcquireLock(ts));
    if (!lock)
        return ZOLRC_FAIL;
    if (zoltsOpenDB(ts, O_RDWR | O_CREAT) != 0)
        return ZOLRC_FAIL;
    if (databaseHolds(ts, n))
        return ZOLRC_FAIL;
    if (zoldbAdd(ts->db, ts->tid, h.get(), nullptr, nullptr) != 0)
        return ZOLRC_FAIL;
    // Trusted only once it is recorded.
    zolKeyringAddKey(keyring.get(), key.get());
    return ZOLRC_OK;
}
