// The database through a transaction set: creation and verification,
// package labels on installed headers, public-key import with GnuPG-made
// keys, and the keyring from key files and from the database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/zoldb.h"
#include "lib/zoltd_owned.h"
#include "lib/zolts.h"
#include "tests/unit/crypto/fixtures.h"
#include "tests/unit/ts/tsfixture.h"

namespace {

using tsfix::Messages;

// O_CREAT lets the first open in a fresh root make the database; later opens with the same mode
// keep the handle that is already there.
const int kWrite = O_RDWR | O_CREAT;

// Gives each test an empty root and a transaction set that works below it. Tests fill the database
// through install() or a key import and read it back through lookup(), both on ts_. A test that
// must show what a set finds without earlier state creates a second set on the same root.
class TsDb : public tsfix::Root {
  protected:
    void SetUp() override {
        tsfix::Root::SetUp();
        // The set comes after the base set-up, which defines UNIXROOT and reads the configuration
        // that "/@unixroot" paths and macros depend on.
        ts_ = zoltsCreate();
        zoltsSetRootDir(ts_, "/@unixroot");
    }
    void TearDown() override {
        // The set may still have the database open, so it goes before the base class deletes the
        // directory.
        zoltsFree(ts_);
        tsfix::Root::TearDown();
    }
    // A minimal installed package.
    void install(const char *n, const char *v, const char *r, const char *arch, int epoch = -1) {
        Header h = headerNew();
        headerPutString(h, ZOLTAG_NAME, n);
        headerPutString(h, ZOLTAG_VERSION, v);
        headerPutString(h, ZOLTAG_RELEASE, r);
        headerPutString(h, ZOLTAG_ARCH, arch);
        headerPutString(h, ZOLTAG_OS, "linux");
        // The default of -1 leaves the epoch tag out, which is not the same as an epoch of 0: 0
        // would be stored.
        if (epoch >= 0) {
            uint32_t e = static_cast<uint32_t>(epoch);
            headerPutUint32(h, ZOLTAG_EPOCH, &e, 1);
        }
        uint32_t bt = 1700000000;
        headerPutUint32(h, ZOLTAG_BUILDTIME, &bt, 1);
        // Opening again is harmless when the mode is unchanged, so several installs in a row share
        // one handle. A failed ASSERT here leaves this helper but not the calling test.
        ASSERT_EQ(zoltsOpenDB(ts_, kWrite), 0);
        ASSERT_EQ(zoldbAdd(zoltsGetDB(ts_), zoltsTid(ts_), h, nullptr, nullptr), 0);
        // Drops the reference from headerNew; the database has stored the package by now.
        headerFree(h);
    }
    // The "name-version-release.arch" texts an iterator gives.
    std::vector<std::string> lookup(zolTagVal tag, const char *key) {
        std::vector<std::string> got;
        // The iterator opens the database itself when it is closed, as the rebuild test relies on.
        // Key length 0 means the whole text of the key.
        zoldbMatchIterator mi = zoltsInitIterator(ts_, tag, key, 0);
        // A missing tag becomes "(none)", because building a std::string from a null pointer is
        // undefined.
        auto text = [](Header h, zolTagVal tag) {
            const char *s = headerGetString(h, tag);
            return std::string(s ? s : "(none)");
        };
        // The texts are copied out before the next step, so no header has to outlive its turn in
        // the loop.
        while (Header h = zoldbNextIterator(mi))
            got.push_back(text(h, ZOLTAG_NAME) + "-" + text(h, ZOLTAG_VERSION) + "-" +
                          text(h, ZOLTAG_RELEASE) + "." + text(h, ZOLTAG_ARCH));
        zoldbFreeIterator(mi);
        return got;
    }
    zolts ts_ = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(TsDb, InitAndVerify) {
    ASSERT_EQ(zoltsInitDB(ts_, 0644), 0);
    struct stat st;
    EXPECT_EQ(stat(host("/var/lib/zol/Packages").c_str(), &st), 0);
    // The handle is null although the Packages file exists, so a caller must open the database
    // before using it.
    EXPECT_EQ(zoltsGetDB(ts_), nullptr); // created and closed again
    EXPECT_EQ(zoltsVerifyDB(ts_), 0);
}

TEST_F(TsDb, OpenFailureNamesTheDatabaseDirectory) {
    // A regular file stands where the database directory belongs. This stops the open even for
    // root, whom permission bits would not hold back.
    sh("mkdir -p '" + host("/var/lib") + "' && echo x > '" + host("/var/lib/zol") + "'");
    Messages m;
    EXPECT_NE(zoltsOpenDB(ts_, 0), 0);
    EXPECT_EQ(zoltsGetDB(ts_), nullptr);
    // The message gives the path in its "/@unixroot" form, not the host path of the scratch
    // directory.
    EXPECT_NE(m.text().find("error: cannot open Packages database in /@unixroot/var/lib/zol\n"),
              std::string::npos)
        << m.text();
    // An iterator would have to open the database too, so the same obstacle gives null.
    EXPECT_EQ(zoltsInitIterator(ts_, ZOLTAG_NAME, "bash", 0), nullptr);
}

TEST_F(TsDb, ModeChangesReopen) {
    ASSERT_EQ(zoltsOpenDB(ts_, kWrite), 0);
    zoldb db = zoltsGetDB(ts_);
    EXPECT_EQ(zoltsOpenDB(ts_, kWrite), 0);
    // The same mode again must return the very same handle, or pointers that callers hold would go
    // stale.
    EXPECT_EQ(zoltsGetDB(ts_), db);
    EXPECT_EQ(zoltsSetDBMode(ts_, 0), 1); // refused while open
    // A set cannot be given a null keyring; an empty one has to be a real object, as the reimport
    // test uses.
    EXPECT_EQ(zoltsSetKeyring(ts_, nullptr), -1);
    // Mode 0 is O_RDONLY. Unlike zoltsSetDBMode, an open call may change the mode while the
    // database is open.
    EXPECT_EQ(zoltsOpenDB(ts_, 0), 0);
    EXPECT_EQ(zoltsGetDBMode(ts_), 0);
    EXPECT_EQ(zoltsCloseDB(ts_), 0);
    EXPECT_EQ(zoltsGetDB(ts_), nullptr);
    // Closing with nothing open still succeeds, so clean-up code need not check first.
    EXPECT_EQ(zoltsCloseDB(ts_), 0);
}

// The three packages make labels ambiguous on purpose: two share a name and differ in version, and
// "bash-doc" could also be read as name "bash" with version "doc". A bare name finds every version
// of it but not names that merely begin with it. "bash(4.0-1)" finds the package with epoch 1
// although the label gives no epoch, while "bash(1:4.0-1).noarch" finds nothing because that build
// is x86_64.
TEST_F(TsDb, PackageLabels) {
    install("bash", "4.0", "1", "x86_64", 1);
    install("bash", "5.0", "2", "noarch");
    install("bash-doc", "4.0", "1", "noarch");
    struct Case {
        const char *label;
        Names want;
    } cases[] = {
        {"bash", {"bash-4.0-1.x86_64", "bash-5.0-2.noarch"}},
        {"bash-4.0", {"bash-4.0-1.x86_64"}},
        {"bash-5.0-2", {"bash-5.0-2.noarch"}},
        {"bash(1:4.0-1)", {"bash-4.0-1.x86_64"}},
        {"bash(4.0-1)", {"bash-4.0-1.x86_64"}},
        {"bash(1:4.0-1).x86_64", {"bash-4.0-1.x86_64"}},
        {"bash(1:4.0-1).noarch", {}},
        {"bash-5.0-2.noarch", {"bash-5.0-2.noarch"}},
        {"bash-doc", {"bash-doc-4.0-1.noarch"}},
        {"bash-6.0", {}},
        {"zsh", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The comparison includes the order, so matches must come back in the order of
        // installation.
        EXPECT_EQ(lookup(ZOLDBI_LABEL, c.label), c.want);
    }
    // A key length that covers only part of the text is honoured.
    zoldbMatchIterator mi = zoltsInitIterator(ts_, ZOLDBI_LABEL, "bash-docXYZ", 8);
    ASSERT_NE(mi, nullptr);
    Header h = zoldbNextIterator(mi);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(headerGetString(h, ZOLTAG_NAME), "bash-doc");
    zoldbFreeIterator(mi);
}

// Creation time of a fixture key as 8 hexadecimal digits, from GnuPG.
std::string gpgCreated(const std::string &who) {
    // The colon format is meant for programs: each record is one line that starts with its type,
    // and fields have fixed positions.
    std::string cmd = "GNUPGHOME='" + fixtures::path("gnupg") + "' gpg --batch --with-colons --list-keys " +
                      who + "@zol.test 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    // Long lines arrive in pieces of up to 511 characters; joining them all first lets getline
    // split at the real line ends.
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (p)
        pclose(p);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 can match just at the start, which makes it a prefix test.
        if (line.rfind("pub:", 0) != 0)
            continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string x;
        while (std::getline(fields, x, ':'))
            f.push_back(x);
        char hex[16];
        // Field 5, counted from 0, is the creation time in seconds. 1700000000, for example,
        // becomes "6553f100", and smaller values are padded to 8 digits.
        snprintf(hex, sizeof hex, "%08lx", std::stoul(f.at(5)));
        return hex;
    }
    // Without a key record the result is empty, which the caller catches by checking for 8
    // characters.
    return "";
}

std::vector<std::string> strings(Header h, zolTagVal tag) {
    std::vector<std::string> out;
    TdPtr td = fetchOwned(h, tag);
    if (!td)
        return out;
    // Rewinds the container so that the first zoltdNextString gives element 0.
    zoltdInit(td.get());
    while (const char *s = zoltdNextString(td.get()))
        out.push_back(s);
    return out;
}

// An imported key is stored as a package named "gpg-pubkey" whose version and release are derived
// from the key. The test works out both values independently through GnuPG, then checks the header
// tag by tag and decodes the stored key.
TEST_F(TsDb, ImportPubkeyMakesThePseudoPackage) {
    fixtures::Bytes key = fixtures::readFile("rsa.pub");
    std::string k16 = fixtures::gpgKeyId("rsa");
    // The version is the second half of the 16-digit key ID, that is its last 8 digits.
    std::string k8 = k16.substr(8);
    std::string t = gpgCreated("rsa");
    ASSERT_EQ(t.size(), 8u);

    ASSERT_EQ(zoltsImportPubkey(ts_, key.data(), key.size()), ZOLRC_OK);

    zoldbMatchIterator mi = zoltsInitIterator(ts_, ZOLTAG_NAME, "gpg-pubkey", 0);
    Header h = zoldbNextIterator(mi);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(headerGetString(h, ZOLTAG_VERSION), k8.c_str());
    EXPECT_STREQ(headerGetString(h, ZOLTAG_RELEASE), t.c_str());
    EXPECT_STREQ(headerGetString(h, ZOLTAG_LICENSE), "pubkey");
    EXPECT_STREQ(headerGetString(h, ZOLTAG_BUILDHOST), "localhost");
    EXPECT_STREQ(headerGetString(h, ZOLTAG_SOURCEZOL), "(none)");
    EXPECT_STREQ(headerGetString(h, ZOLTAG_ZOLVERSION), "4.8.1");
    EXPECT_EQ(headerGetNumber(h, ZOLTAG_SIZE), 0u);
    // Install and build time are both the set's transaction ID, not the creation time of the key.
    EXPECT_EQ(headerGetNumber(h, ZOLTAG_INSTALLTIME), static_cast<uint32_t>(zoltsTid(ts_)));
    EXPECT_EQ(headerGetNumber(h, ZOLTAG_BUILDTIME), static_cast<uint32_t>(zoltsTid(ts_)));
    // headerGetAsString returns allocated text that the caller must free, unlike headerGetString.
    char *summary = headerGetAsString(h, ZOLTAG_SUMMARY);
    EXPECT_STREQ(summary, "gpg(Zol RSA Test <rsa@zol.test>)");
    zolFree(summary);
    char *group = headerGetAsString(h, ZOLTAG_GROUP);
    EXPECT_STREQ(group, "Public Keys");
    zolFree(group);
    char *desc = headerGetAsString(h, ZOLTAG_DESCRIPTION);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(std::string(desc).rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----\n", 0), 0u) << desc;
    zolFree(desc);

    // The provide version has the shape epoch:version-release, with 4 as epoch, the full key ID as
    // version and the creation time as release.
    std::string pv = "4:" + k16 + "-" + t;
    // One provide carries the user ID and one the short key ID, so a lookup by either finds the
    // key. Names, versions and flags are parallel arrays, hence two entries in each.
    EXPECT_EQ(strings(h, ZOLTAG_PROVIDENAME), (Names{"gpg(Zol RSA Test <rsa@zol.test>)", "gpg(" + k8 + ")"}));
    EXPECT_EQ(strings(h, ZOLTAG_PROVIDEVERSION), (Names{pv, pv}));
    TdPtr flags = fetchOwned(h, ZOLTAG_PROVIDEFLAGS);
    ASSERT_TRUE(flags);
    ASSERT_EQ(zoltdCount(flags.get()), 2u);
    const uint32_t *f = static_cast<const uint32_t *>(flags->data);
    EXPECT_EQ(f[0], 0x4000008u);
    EXPECT_EQ(f[1], 0x4000008u);
    // The stored key is the one given.
    std::vector<std::string> b64 = strings(h, ZOLTAG_PUBKEYS);
    ASSERT_EQ(b64.size(), 1u);
    void *raw = nullptr;
    size_t rawlen = 0;
    ASSERT_EQ(b64Decode(b64[0].c_str(), &raw, &rawlen), 0);
    // Comparing the bytes catches any loss in the base64 round trip.
    EXPECT_EQ(fixtures::Bytes(static_cast<uint8_t *>(raw), static_cast<uint8_t *>(raw) + rawlen), key);
    zolFree(raw);
    // One import must add exactly one package.
    EXPECT_EQ(zoldbNextIterator(mi), nullptr);
    zoldbFreeIterator(mi);
}

TEST_F(TsDb, ReimportAndMalformedKeysAreRefused) {
    fixtures::Bytes key = fixtures::readFile("dsa.pub");
    ASSERT_EQ(zoltsImportPubkey(ts_, key.data(), key.size()), ZOLRC_OK);
    // Known to this set's keyring.
    EXPECT_EQ(zoltsImportPubkey(ts_, key.data(), key.size()), ZOLRC_FAIL);
    // Known only to the database: a new set with an empty key directory.
    zolts other = zoltsCreate();
    zoltsSetRootDir(other, "/@unixroot");
    zolKeyring empty = zolKeyringNew();
    // With a keyring set by hand the new set has no key to compare with, so the refusal has to
    // come from the package in the database.
    zoltsSetKeyring(other, empty);
    zolKeyringFree(empty);
    EXPECT_EQ(zoltsImportPubkey(other, key.data(), key.size()), ZOLRC_FAIL);
    zoltsFree(other);

    fixtures::Bytes sig = fixtures::readFile("dsa-SHA1.sig");
    fixtures::Bytes cut(key.begin(), key.begin() + static_cast<long>(key.size() / 2));
    fixtures::Bytes junk = {0x99, 0x00, 0x01, 0x04};
    // A signature in place of a key, a key cut in half and a few stray bytes must all be refused
    // before anything is stored.
    for (const fixtures::Bytes *bad : {&sig, &cut, &junk}) {
        EXPECT_EQ(zoltsImportPubkey(ts_, bad->data(), bad->size()), ZOLRC_FAIL);
    }
    EXPECT_EQ(zoltsImportPubkey(ts_, nullptr, 0), ZOLRC_FAIL);
    // Of all the attempts above, just the first may have left a package behind.
    EXPECT_EQ(lookup(ZOLTAG_NAME, "gpg-pubkey").size(), 1u);
}

// Whether the set trusts the fixture key of who.
zolRC trusts(zolts ts, const std::string &who) {
    std::string id = fixtures::gpgKeyId(who);
    pgpDig dig = pgpNewDig();
    // Two hex digits make one byte: an ID starting "01ab" gives 0x01 and 0xab as the first two of
    // 8.
    for (int i = 0; i < 8; i++)
        dig->signature.signid[i] = static_cast<uint8_t>(std::stoul(id.substr(2 * i, 2), nullptr, 16));
    dig->signature.pubkey_algo = who == "dsa" ? PGPPUBKEYALGO_DSA : PGPPUBKEYALGO_RSA;
    zolRC rc = zoltsKeyLookup(ts, dig);
    pgpFreeDig(dig);
    return rc;
}

// The two sources hold different keys, dsa in the database and rsa in the key directory, so the
// answers show which source was read.
TEST_F(TsDb, KeyringFromFilesLeavesTheDatabaseAlone) {
    fixtures::Bytes key = fixtures::readFile("dsa.pub");
    ASSERT_EQ(zoltsImportPubkey(ts_, key.data(), key.size()), ZOLRC_OK);

    sh("mkdir -p '" + host("/etc/zol/keys") + "' && cp '" + fixtures::path("rsa.asc") + "' '" +
       host("/etc/zol/keys/rsa.key") + "' && echo garbage > '" + host("/etc/zol/keys/bad.key") + "'");
    zolts ts = zoltsCreate();
    zoltsSetRootDir(ts, "/@unixroot");
    // Loading messages are below the normal log level. The mask is raised just for the first
    // lookup, since that is when the keyring loads.
    uint32_t mask = zollogSetMask(ZOLLOG_MASK_ALL);
    Messages m;
    EXPECT_EQ(trusts(ts, "rsa"), ZOLRC_OK);
    zollogSetMask(mask);
    EXPECT_EQ(trusts(ts, "dsa"), ZOLRC_NOKEY); // the database was not read
    EXPECT_NE(m.text().find("/etc/zol/keys/rsa.key to keyring\n"), std::string::npos) << m.text();
    // An unreadable key file is reported by name and does not keep the good one from loading.
    EXPECT_NE(m.text().find("/etc/zol/keys/bad.key: reading of public key failed.\n"), std::string::npos)
        << m.text();
    EXPECT_EQ(m.text().find("loading keyring from zoldb"), std::string::npos) << m.text();
    zoltsFree(ts);
}

TEST_F(TsDb, KeyringFromTheDatabaseTrustsOnlyImports) {
    fixtures::Bytes key = fixtures::readFile("dsa.pub");
    ASSERT_EQ(zoltsImportPubkey(ts_, key.data(), key.size()), ZOLRC_OK);
    // A package that only calls itself "gpg-pubkey": it has files and no
    // public-key provide, so its key is not trusted.
    {
        fixtures::Bytes other = fixtures::readFile("other.pub");
        char *b64 = b64Encode(other.data(), other.size(), -1);
        Header h = headerNew();
        headerPutString(h, ZOLTAG_NAME, "gpg-pubkey");
        headerPutString(h, ZOLTAG_VERSION, "1");
        headerPutString(h, ZOLTAG_RELEASE, "1");
        const char *pk = b64;
        headerPutStringArray(h, ZOLTAG_PUBKEYS, &pk, 1);
        const char *bn = "evil";
        headerPutStringArray(h, ZOLTAG_BASENAMES, &bn, 1);
        uint32_t bt = 1;
        headerPutUint32(h, ZOLTAG_BUILDTIME, &bt, 1);
        ASSERT_EQ(zoltsOpenDB(ts_, kWrite), 0);
        // Adding the header straight to the database avoids the checks and the provides of
        // zoltsImportPubkey.
        ASSERT_EQ(zoldbAdd(zoltsGetDB(ts_), 0, h, nullptr, nullptr), 0);
        headerFree(h);
        zolFree(b64);
    }
    // Closes this handle so that the new set below opens the database for itself.
    zoltsCloseDB(ts_);

    zolts ts = zoltsCreate();
    zoltsSetRootDir(ts, "/@unixroot");
    uint32_t mask = zollogSetMask(ZOLLOG_MASK_ALL);
    Messages m;
    // The key directory has no keys in this root, so the set turns to the database.
    EXPECT_EQ(trusts(ts, "dsa"), ZOLRC_OK);
    zollogSetMask(mask);
    EXPECT_EQ(trusts(ts, "other"), ZOLRC_NOKEY);
    EXPECT_NE(m.text().find("D: loading keyring from zoldb\n"), std::string::npos) << m.text();
    EXPECT_NE(m.text().find("D: Using legacy gpg-pubkey(s) from zoldb\n"), std::string::npos) << m.text();
    zoltsFree(ts);
}

// Runs the rebuild with and without header checks, because the packages must survive both ways of
// reading them.
TEST_F(TsDb, RebuildKeepsThePackages) {
    install("bash", "4.0", "1", "x86_64", 1);
    install("zsh", "5.9", "1", "x86_64");
    ASSERT_EQ(zoltsCloseDB(ts_), 0);
    for (zolVSFlags vsflags : {ZOLVSF_DEFAULT, ZOLVSF_NOHDRCHK}) {
        SCOPED_TRACE(vsflags);
        zoltsSetVSFlags(ts_, vsflags);
        ASSERT_EQ(zoltsRebuildDB(ts_), 0);
        // A rebuild leaves the database closed; the lookups below open it again, so it has to be
        // closed before the next round.
        EXPECT_EQ(zoltsGetDB(ts_), nullptr);
        EXPECT_EQ(lookup(ZOLDBI_LABEL, "bash(1:4.0-1)"), (Names{"bash-4.0-1.x86_64"}));
        EXPECT_EQ(lookup(ZOLTAG_NAME, "zsh"), (Names{"zsh-5.9-1.x86_64"}));
        ASSERT_EQ(zoltsCloseDB(ts_), 0);
    }
    EXPECT_EQ(zoltsRebuildDB(nullptr), -1);
}

} // namespace

// The key fixtures need a global environment, which must be registered before the tests run;
// googletest takes ownership of it and deletes it.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new fixtures::Environment);
    return RUN_ALL_TESTS();
}
