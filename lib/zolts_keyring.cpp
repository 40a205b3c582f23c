// The keyring of a transaction set: loaded once, on first need, from the
// key files below the root, else from the public keys that earlier imports
// stored in the database.
#include <cstring>
#include <memory>
#include <string>

#include "core/argv.h"
#include "core/base64.h"
#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/hdrutil.h"
#include "lib/zoldb.h"
#include "lib/zolds.h"
#include "lib/zoltd_owned.h"
#include "lib/zolts_internal.h"

namespace {

struct ArgvDeleter {
    void operator()(char **argv) const { argvFree(argv); }
};
using ArgvPtr = std::unique_ptr<char *, ArgvDeleter>;

struct ZolFreeDeleter {
    void operator()(void *p) const { zolFree(p); }
};
using ZolText = std::unique_ptr<char, ZolFreeDeleter>;

int loadKeyringFiles(zolts ts) {
    const char *root = zoltsRootDir(ts);
    ZolText pattern(zolGetPath(root ? root : "", "%{_keyringpath}/*.key", nullptr));
    zolLog(ZOLLOG_DEBUG, "loading keyring from pubkeys in %s\n", pattern.get());

    int ac = 0;
    char **av = nullptr;
    int rc = zolGlob(pattern.get(), &ac, &av);
    ArgvPtr files(av);
    if (rc != 0 || ac == 0) {
        zolLog(ZOLLOG_DEBUG, "couldn't find any keys in %s\n", pattern.get());
        return 0;
    }
    int nkeys = 0;
    for (int i = 0; i < ac; i++) {
        const char *fn = av[i];
        zolPubkey key = zolPubkeyRead(fn);
        if (!key) {
            zolLog(ZOLLOG_ERR, _("%s: reading of public key failed.\n"), fn);
            continue;
        }
        if (zolKeyringAddKey(ts->keyring, key) == 0) {
            zolLog(ZOLLOG_DEBUG, "added key %s to keyring\n", fn);
            nkeys++;
        }
        zolPubkeyFree(key);
    }
    return nkeys;
}

// Only the pseudo-packages that key imports make are trusted here: any
// package may call itself "gpg-pubkey", but an import carries no files and
// provides its key with the public-key sense.
bool isImportedKeyHeader(Header h) {
    if (headerHasTag(h, ZOLTAG_BASENAMES) || headerHasTag(h, ZOLTAG_OLDFILENAMES))
        return false;
    TdPtr flags = fetchOwned(h, ZOLTAG_PROVIDEFLAGS);
    if (!flags)
        return false;
    zoltdInit(flags.get());
    while (const uint32_t *f = zoltdNextUint32(flags.get()))
        if (*f & ZOLSENSE_PUBKEY)
            return true;
    return false;
}

int loadKeyringDB(zolts ts) {
    zolLog(ZOLLOG_DEBUG, "loading keyring from zoldb\n");
    int nkeys = 0;
    zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_NAME, "gpg-pubkey", 0);
    while (Header h = zoldbNextIterator(mi)) {
        if (!isImportedKeyHeader(h))
            continue;
        TdPtr pubkeys = fetchOwned(h, ZOLTAG_PUBKEYS);
        if (!pubkeys)
            continue;
        const char *name = nullptr, *version = nullptr, *release = nullptr;
        headerGetNVRFields(h, &name, &version, &release);
        std::string nvr = std::string(name ? name : "") + "-" + (version ? version : "") + "-" +
                          (release ? release : "");
        zoltdInit(pubkeys.get());
        while (const char *b64 = zoltdNextString(pubkeys.get())) {
            void *pkt = nullptr;
            size_t pktlen = 0;
            if (b64Decode(b64, &pkt, &pktlen) != 0)
                continue;
            zolPubkey key = zolPubkeyNew(static_cast<const uint8_t *>(pkt), pktlen);
            zolFree(pkt);
            if (!key)
                continue;
            if (zolKeyringAddKey(ts->keyring, key) == 0) {
                zolLog(ZOLLOG_DEBUG, "added key %s to keyring\n", nvr.c_str());
                nkeys++;
            }
            zolPubkeyFree(key);
        }
    }
    zoldbFreeIterator(mi);
    if (nkeys > 0)
        zolLog(ZOLLOG_DEBUG, "Using legacy gpg-pubkey(s) from zoldb\n");
    return nkeys;
}

} // namespace

int zoltsLoadKeyring(zolts ts) {
    if (!ts)
        return 0;
    // The empty keyring is in place before the database is read, so that
    // the iterator this load opens does not start another load.
    zolKeyringFree(ts->keyring);
    ts->keyring = zolKeyringNew();
    int nkeys = loadKeyringFiles(ts);
    if (nkeys == 0)
        nkeys = loadKeyringDB(ts);
    return nkeys;
}

zolKeyring zoltsGetKeyring(zolts ts, int autoload) {
    if (!ts)
        return nullptr;
    if (!ts->keyring && autoload)
        zoltsLoadKeyring(ts);
    return ts->keyring ? zolKeyringLink(ts->keyring) : nullptr;
}

int zoltsSetKeyring(zolts ts, zolKeyring keyring) {
    // The keyring is part of what the open database's checks rely on.
    if (!ts || ts->db)
        return -1;
    zolKeyring old = ts->keyring;
    ts->keyring = keyring ? zolKeyringLink(keyring) : nullptr;
    zolKeyringFree(old);
    return 0;
}

zolRC zoltsKeyLookup(zolts ts, pgpDig dig) {
    if (!ts || !dig)
        return ZOLRC_NOKEY;
    if (!ts->keyring)
        zoltsLoadKeyring(ts);
    return zolKeyringLookup(ts->keyring, dig);
}
