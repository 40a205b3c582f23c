// Key ids, keyring look-up and signature verification against keys and
// detached signatures made by GnuPG.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/digest.h"
#include "core/keyring.h"
#include "core/zolmem.h"
#include "core/zolpgp.h"
#include "tests/unit/crypto/fixtures.h"

using fixtures::Bytes;
using fixtures::readFile;

namespace {

std::string hex(const uint8_t *p, size_t n) {
    char *h = pgpHexStr(p, n);
    std::string s = h;
    zolFree(h);
    return s;
}

// A keyring holding the named keys (binary exports).
zolKeyring ringOf(std::initializer_list<const char *> who) {
    zolKeyring ring = zolKeyringNew();
    for (const char *w : who) {
        Bytes pub = readFile(std::string(w) + ".pub");
        zolPubkey key = zolPubkeyNew(pub.data(), pub.size());
        EXPECT_EQ(zolKeyringAddKey(ring, key), 0) << w;
        zolPubkeyFree(key);
    }
    return ring;
}

// The whole road of a signature check: parse, look up, verify. -1 when the
// signature does not parse.
int verify(const Bytes &sig, zolKeyring ring, const Bytes &data) {
    pgpDig dig = pgpNewDig();
    int rc = -1;
    if (pgpPrtPkts(sig.data(), sig.size(), dig, 0) == 0) {
        rc = zolKeyringLookup(ring, dig);
        if (rc == ZOLRC_OK) {
            zolDigestCtx ctx = zolDigestInit(dig->signature.hash_algo, 0);
            zolDigestUpdate(ctx, data.data(), data.size());
            rc = pgpCheckSigHash(dig, ctx);
            // The context stays the caller's and still works.
            EXPECT_EQ(zolDigestFinal(ctx, nullptr, nullptr, 0), 0);
        }
    }
    pgpFreeDig(dig);
    return rc;
}

TEST(Signature, KeyIdsEqualGnuPG) {
    for (const char *who : {"rsa", "dsa", "other"}) {
        Bytes pub = readFile(std::string(who) + ".pub");
        uint8_t id[8] = {0};
        ASSERT_EQ(pgpPubkeyFingerprint(pub.data(), pub.size(), id), 0) << who;
        EXPECT_EQ(hex(id, 8), fixtures::gpgKeyId(who)) << who;

        // The same through the base64 form stored in key headers.
        zolPubkey key = zolPubkeyNew(pub.data(), pub.size());
        char *b64 = zolPubkeyBase64(key);
        uint8_t id2[8] = {0};
        EXPECT_EQ(pgpExtractPubkeyFingerprint(b64, id2), 4);
        EXPECT_EQ(memcmp(id, id2, 8), 0);
        zolFree(b64);

        // And through the parsed key: id, user id, algorithm.
        pgpDig dig = zolPubkeyDig(key);
        ASSERT_NE(dig, nullptr) << who;
        EXPECT_EQ(hex(dig->pubkey.signid, 8), fixtures::gpgKeyId(who));
        EXPECT_NE(std::string(dig->pubkey.userid).find("<" + std::string(who) + "@zol.test>"), std::string::npos);
        EXPECT_EQ(dig->pubkey.pubkey_algo, std::string(who) == "dsa" ? PGPPUBKEYALGO_DSA : PGPPUBKEYALGO_RSA);
        EXPECT_NE(dig->keydata, nullptr);
        pgpFreeDig(dig);
        zolPubkeyFree(key);
    }
    uint8_t id[8];
    EXPECT_EQ(pgpExtractPubkeyFingerprint("not base64!", id), -1);
}

TEST(Signature, GnuPGSignaturesVerify) {
    zolKeyring ring = ringOf({"dsa", "rsa"});
    Bytes data = readFile("data");
    Bytes changed = data;
    changed[changed.size() / 2] ^= 0x01;
    struct Case {
        const char *sig;
        int hashAlgo;
        int version = 4;
    } cases[] = {
        // MD5 is refused by NSS's default policy; signatures over it must
        // still verify.
        {"rsa-MD5.sig", PGPHASHALGO_MD5},
        {"rsa-SHA1.sig", PGPHASHALGO_SHA1},     {"rsa-SHA256.sig", PGPHASHALGO_SHA256},
        {"rsa-SHA384.sig", PGPHASHALGO_SHA384}, {"rsa-SHA512.sig", PGPHASHALGO_SHA512},
        {"dsa-SHA1.sig", PGPHASHALGO_SHA1},     {"dsa-SHA256.sig", PGPHASHALGO_SHA256},
        // Its hashed subpackets take more than 255 bytes.
        {"rsa-long.sig", PGPHASHALGO_SHA256},
        {"rsa-v3-MD5.sig", PGPHASHALGO_MD5, 3},
        // MD2 is allowed for RSA as well, and refused by NSS's default
        // policy like MD5.
        {"rsa-v3-MD2.sig", PGPHASHALGO_MD2, 3},
        {"rsa-v3-SHA256.sig", PGPHASHALGO_SHA256, 3},
    };
    for (const Case &c : cases) {
        Bytes sig = readFile(c.sig);
        pgpDig dig = pgpNewDig();
        ASSERT_EQ(pgpPrtPkts(sig.data(), sig.size(), dig, 0), 0) << c.sig;
        EXPECT_EQ(dig->signature.version, c.version) << c.sig;
        EXPECT_EQ(dig->signature.hash_algo, c.hashAlgo) << c.sig;
        EXPECT_EQ(dig->signature.sigtype, PGPSIGTYPE_BINARY);
        pgpFreeDig(dig);

        EXPECT_EQ(verify(sig, ring, data), ZOLRC_OK) << c.sig;
        EXPECT_EQ(verify(sig, ring, changed), ZOLRC_FAIL) << c.sig;
        // A changed signature value over the right data: the hash prefix
        // still matches, so only the library's verification can refuse it.
        Bytes forged = sig;
        forged.back() ^= 0x01;
        EXPECT_EQ(verify(forged, ring, data), ZOLRC_FAIL) << c.sig;
    }
    EXPECT_EQ(verify(readFile("other.sig"), ring, data), ZOLRC_NOKEY);
    zolKeyringFree(ring);
}

// Where the two hash-prefix bytes of a signature packet lie.
size_t hashPrefixOffset(const Bytes &sig) {
    size_t hdr;
    if (sig[0] & 0x40)
        hdr = sig[1] < 192 ? 2 : sig[1] < 255 ? 3 : 6;
    else
        hdr = 1 + (size_t(1) << (sig[0] & 3));
    if (sig[hdr] == 3)
        return hdr + 17; // version, hashed length 5, the 5 hashed bytes, key id, two algorithms
    size_t h = (size_t(sig[hdr + 4]) << 8) | sig[hdr + 5];
    size_t u = (size_t(sig[hdr + 6 + h]) << 8) | sig[hdr + 7 + h];
    return hdr + 8 + h + u;
}

TEST(Signature, HashPrefixByteFlippedFails) {
    zolKeyring ring = ringOf({"dsa", "rsa"});
    Bytes data = readFile("data");
    for (const char *name : {"rsa-SHA256.sig", "dsa-SHA1.sig", "rsa-v3-SHA256.sig"}) {
        Bytes sig = readFile(name);
        ASSERT_EQ(verify(sig, ring, data), ZOLRC_OK) << name;
        size_t at = hashPrefixOffset(sig);
        ASSERT_LT(at + 1, sig.size()) << name;
        for (size_t i = 0; i < 2; i++) {
            // The signature value is untouched and still right for the data;
            // only the stored prefix disagrees with the digest.
            Bytes flipped = sig;
            flipped[at + i] ^= 0x01;
            EXPECT_EQ(verify(flipped, ring, data), ZOLRC_FAIL) << name << " byte " << i;
        }
    }
    zolKeyringFree(ring);
}

TEST(Signature, LongHashedAreaKeepsItsLength) {
    Bytes sig = readFile("rsa-long.sig");
    pgpDig dig = pgpNewDig();
    ASSERT_EQ(pgpPrtPkts(sig.data(), sig.size(), dig, 0), 0);
    EXPECT_GT(dig->signature.hashlen, 255u);
    pgpFreeDig(dig);
}

TEST(Signature, LookupNeedsMatchingAlgorithmAndKnownKey) {
    zolKeyring ring = ringOf({"rsa"});
    Bytes sig = readFile("rsa-SHA256.sig");
    pgpDig dig = pgpNewDig();
    ASSERT_EQ(pgpPrtPkts(sig.data(), sig.size(), dig, 0), 0);
    EXPECT_EQ(zolKeyringLookup(ring, dig), ZOLRC_OK);
    EXPECT_EQ(zolKeyringLookup(nullptr, dig), ZOLRC_NOKEY);
    EXPECT_EQ(zolKeyringLookup(ring, nullptr), ZOLRC_NOKEY);
    dig->signature.pubkey_algo = PGPPUBKEYALGO_DSA;
    EXPECT_EQ(zolKeyringLookup(ring, dig), ZOLRC_NOKEY);
    memset(dig->signature.signid, 0, 8);
    dig->signature.pubkey_algo = PGPPUBKEYALGO_RSA;
    EXPECT_EQ(zolKeyringLookup(ring, dig), ZOLRC_NOKEY);
    pgpFreeDig(dig);
    zolKeyringFree(ring);
}

// Packets after the signature in a signature item are refused: otherwise
// the sender's own key could stand in for the trusted one.
TEST(Signature, SignatureItemIsExactlyOnePacket) {
    zolKeyring ring = ringOf({"rsa"});
    Bytes data = readFile("data");
    Bytes sig = readFile("rsa-SHA256.sig");
    Bytes other = readFile("other.pub");
    Bytes twoSigs = sig;
    twoSigs.insert(twoSigs.end(), sig.begin(), sig.end());
    Bytes withKey = sig;
    withKey.insert(withKey.end(), other.begin(), other.end());
    // A cut anywhere in a real signature is refused as well.
    for (size_t n = 1; n < sig.size(); n++) {
        pgpDig dig = pgpNewDig();
        EXPECT_EQ(pgpPrtPkts(sig.data(), n, dig, 0), -1) << n;
        pgpFreeDig(dig);
    }
    for (const Bytes &item : {twoSigs, withKey}) {
        pgpDig dig = pgpNewDig();
        EXPECT_EQ(pgpPrtPkts(item.data(), item.size(), dig, 0), -1);
        EXPECT_EQ(dig->keydata, nullptr);
        pgpFreeDig(dig);
    }
    zolKeyringFree(ring);
}

// The key material of an earlier parse never survives a look-up: a forged
// issuer id finds the trusted key, and the signature made with the other
// key then fails.
TEST(Signature, LookupReplacesEarlierKeyMaterial) {
    zolKeyring ring = ringOf({"rsa"});
    Bytes data = readFile("data");
    Bytes sig = readFile("other.sig");
    Bytes other = readFile("other.pub");
    pgpDig dig = pgpNewDig();
    ASSERT_EQ(pgpPrtPkts(other.data(), other.size(), dig, 0), 0);
    ASSERT_NE(dig->keydata, nullptr);
    ASSERT_EQ(pgpPrtPkts(sig.data(), sig.size(), dig, 0), 0);
    // The issuer id lies outside the signed data; claim the trusted key.
    Bytes rsaPub = readFile("rsa.pub");
    pgpPubkeyFingerprint(rsaPub.data(), rsaPub.size(), dig->signature.signid);
    ASSERT_EQ(zolKeyringLookup(ring, dig), ZOLRC_OK);
    zolDigestCtx ctx = zolDigestInit(dig->signature.hash_algo, 0);
    zolDigestUpdate(ctx, data.data(), data.size());
    EXPECT_EQ(pgpCheckSigHash(dig, ctx), ZOLRC_FAIL);
    zolDigestFinal(ctx, nullptr, nullptr, 0);
    pgpFreeDig(dig);
    zolKeyringFree(ring);
}

TEST(Signature, NothingToVerifyFails) {
    Bytes data = readFile("data");
    Bytes sig = readFile("rsa-SHA256.sig");
    zolDigestCtx ctx = zolDigestInit(PGPHASHALGO_SHA256, 0);
    zolDigestUpdate(ctx, data.data(), data.size());
    pgpDig dig = pgpNewDig();
    ASSERT_EQ(pgpPrtPkts(sig.data(), sig.size(), dig, 0), 0);
    EXPECT_EQ(pgpCheckSigHash(dig, ctx), ZOLRC_FAIL); // no key looked up
    EXPECT_EQ(pgpCheckSigHash(nullptr, ctx), ZOLRC_FAIL);
    EXPECT_EQ(pgpCheckSigHash(dig, nullptr), ZOLRC_FAIL);
    pgpFreeDig(dig);
    zolDigestFinal(ctx, nullptr, nullptr, 0);
}

TEST(Signature, ArmoredKeyFilesImport) {
    for (const char *who : {"rsa", "dsa"}) {
        Bytes pub = readFile(std::string(who) + ".pub");
        uint8_t *pkt = nullptr;
        size_t len = 0;
        ASSERT_EQ(pgpReadPkts(fixtures::path(std::string(who) + ".asc").c_str(), &pkt, &len),
                  PGPARMOR_PUBKEY_BLOCK);
        EXPECT_EQ(Bytes(pkt, pkt + len), pub);
        zolFree(pkt);

        // Line ends of another system change nothing.
        std::string text = fixtures::readText(std::string(who) + ".asc"), crlf;
        for (char c : text)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        ASSERT_EQ(pgpParseArmor(crlf.c_str(), &pkt, &len), PGPARMOR_PUBKEY_BLOCK);
        EXPECT_EQ(Bytes(pkt, pkt + len), pub);
        zolFree(pkt);

        zolPubkey key = zolPubkeyRead(fixtures::path(std::string(who) + ".asc").c_str());
        ASSERT_NE(key, nullptr);
        pgpDig dig = zolPubkeyDig(key);
        ASSERT_NE(dig, nullptr);
        EXPECT_EQ(hex(dig->pubkey.signid, 8), fixtures::gpgKeyId(who));
        pgpFreeDig(dig);
        zolPubkeyFree(key);
    }
    EXPECT_EQ(zolPubkeyRead(fixtures::path("rsa.pub").c_str()), nullptr); // binary
    EXPECT_EQ(zolPubkeyRead(fixtures::path("missing.asc").c_str()), nullptr);
}

// Key files are named as every other file the program reads: a file URL,
// or "-" for standard input.
TEST(Signature, KeyFilesByUrlAndStandardInput) {
    Bytes pub = readFile("rsa.pub");
    std::string asc = fixtures::path("rsa.asc");
    uint8_t *pkt = nullptr;
    size_t len = 0;
    ASSERT_EQ(pgpReadPkts(("file://" + asc).c_str(), &pkt, &len), PGPARMOR_PUBKEY_BLOCK);
    EXPECT_EQ(Bytes(pkt, pkt + len), pub);
    zolFree(pkt);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!freopen(asc.c_str(), "r", stdin))
            _exit(20);
        int rc = pgpReadPkts("-", &pkt, &len);
        bool same = rc == PGPARMOR_PUBKEY_BLOCK && Bytes(pkt, pkt + len) == pub;
        zolFree(pkt);
        _exit(same ? 0 : 10);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The debug print walks every packet GnuPG wrote without failing.
TEST(Signature, DebugPrintOfGnuPGPackets) {
    for (const char *f : {"rsa.pub", "dsa.pub", "rsa-SHA256.sig", "dsa-SHA1.sig", "rsa-long.sig",
                          "rsa-v3-MD5.sig"}) {
        Bytes b = readFile(f);
        pgpDig dig = pgpNewDig();
        testing::internal::CaptureStderr();
        EXPECT_EQ(pgpPrtPkts(b.data(), b.size(), dig, 1), 0) << f;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string(f).find(".sig") != std::string::npos ? "Signature(2)"
                                                                           : "Public Key(6)"),
                  std::string::npos)
            << f << "\n" << err;
        pgpFreeDig(dig);
    }
    pgpPrtPkts(nullptr, 0, nullptr, 0); // printing off again
}

// A forked child starts the library afresh and can still hash and verify.
TEST(Signature, ForkedChildRestartsCrypto) {
    ASSERT_EQ(zolInitCrypto(), 0);
    Bytes data = readFile("data");
    Bytes sig = readFile("rsa-SHA256.sig");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        zolKeyring ring = ringOf({"rsa"});
        int rc = verify(sig, ring, data);
        zolKeyringFree(ring);
        _exit(rc == ZOLRC_OK ? 0 : 10 + rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new fixtures::Environment);
    return RUN_ALL_TESTS();
}
