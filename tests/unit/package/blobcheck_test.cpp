// The header blob check of database headers (dribbles allowed, an item
// after the region verified), the payload-format check, the merge of
// signature items and the key-id ring.
#include "tests/unit/package/pkgtool.h"

#include "core/zolmem.h"
#include "lib/signature.h"
#include "lib/zoltd_owned.h"

using namespace pkgtool;

namespace {

::testing::Environment *const keysEnv = ::testing::AddGlobalTestEnvironment(new KeysEnv);

// The strings take 4 + 4 + 2 = 10 data bytes. With the region's own record first, the sealed
// header has il 4, and its 16-byte trailer ends at byte 26. The expected messages below rely on
// these numbers, so a change here moves them.
const char *regionEntries = "[[1000,\"STRING\",\"foo\"],[1001,\"STRING\",\"1.0\"],[1002,\"STRING\",\"1\"]]";

std::string hexOf(const std::string &b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    // The bytes are taken as unsigned because a plain char may be signed, and a byte such as 0x89
    // would then index before the table.
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// A detached signature of data by who@zol.test, by GnuPG 2.
std::string gpgSign(const std::string &who, const std::string &data) {
    std::string in = writeTemp(data);
    // Batch mode with loopback pinentry and an empty passphrase keeps gpg from waiting for input.
    // Its error output is dropped, so a failure shows up only as the exit status checked next.
    std::string cmd = "gpg --batch --quiet --no-tty --pinentry-mode loopback --passphrase '' --homedir " +
                      gnupgHome() + " --local-user " + who + "@zol.test --digest-algo SHA256 --yes " +
                      "--detach-sign -o " + in + ".sig " + in + " 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0);
    std::string sig = readFile(in + ".sig");
    unlink(in.c_str());
    unlink((in + ".sig").c_str());
    return sig;
}

// Both arguments are raw JSON. The dribbles go inside a list, so they may be empty or several
// items joined by commas; damage is a whole object, and its key is left out when it is empty.
std::string blobWith(const std::string &dribbles, const std::string &damage = "") {
    return blobtool::make(std::string("{\"entries\":") + regionEntries + ",\"dribbles\":[" + dribbles +
                          "]" + (damage.empty() ? "" : ",\"damage\":" + damage) + "}");
}

struct Check {
    zolRC rc;
    std::string msg;
};

// Runs the check and copies its message into a string, so the C buffer can be freed here. A len of
// SIZE_MAX stands for the blob's true size; another value claims a different length for the same
// bytes.
Check check(const std::string &blob, zolKeyring kr, zolVSFlags flags, int requireRegion = 0,
            size_t len = SIZE_MAX) {
    char *m = nullptr;
    Check c;
    c.rc = headerCheckBlobWith(kr, flags, blob.data(), len == SIZE_MAX ? blob.size() : len,
                               requireRegion, &m);
    // The message pointer starts as null and may still be null, and a std::string must not be
    // built from that.
    c.msg = m ? m : "";
    zolFree(m);
    return c;
}

// The region is signed once for the whole suite, as each signature runs gpg, and the tests only
// read the results. The keyring is made and freed anew around each test.
class BlobCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string region = blobtool::make(std::string("{\"entries\":") + regionEntries + "}");
        // The signatures and the SHA-1 cover the 8 magic bytes followed by the blob of the region
        // alone. They also match blobs with dribbles because blobWith builds its region from the
        // same entries.
        regionBytes() = std::string(reinterpret_cast<const char *>(header_magic), 8) + region;
        rsaSig() = gpgSign("rsa", regionBytes());
        dsaSig() = gpgSign("dsa", regionBytes());
    }
    // A static inside a function gives the suite shared storage without a separate definition of a
    // static member; the returned reference lets SetUpTestSuite assign to it.
    static std::string &regionBytes() {
        static std::string s;
        return s;
    }
    static std::string &rsaSig() {
        static std::string s;
        return s;
    }
    static std::string &dsaSig() {
        static std::string s;
        return s;
    }
    void SetUp() override { kr = keyring({"rsa", "dsa"}); }
    void TearDown() override { zolKeyringFree(kr); }
    zolKeyring kr = nullptr;
};

std::string sha1Hex(const std::string &data) {
    zolDigestCtx c = zolDigestInit(PGPHASHALGO_SHA1, 0);
    zolDigestUpdate(c, data.data(), data.size());
    void *hex = nullptr;
    // The final 1 asks for hex text instead of raw bytes, which is why the result can be read as a
    // C string. It is copied before it is freed.
    zolDigestFinal(c, &hex, nullptr, 1);
    std::string s = static_cast<char *>(hex);
    zolFree(hex);
    return s;
}

TEST_F(BlobCheck, ItemsAfterTheRegionAreVerified) {
    std::string rsa = "[268,\"BIN\",\"" + hexOf(rsaSig()) + "\"]";
    std::string dsa = "[267,\"BIN\",\"" + hexOf(dsaSig()) + "\"]";
    std::string sha1 = "[269,\"STRING\",\"" + sha1Hex(regionBytes()) + "\"]";
    // Forty hex digits are well formed, so this value gets as far as the comparison and fails
    // there. The cases with 39 digits or a "g" fail earlier, as not hex.
    std::string badSha1 = "[269,\"STRING\",\"" + std::string(40, 'a') + "\"]";
    // An empty keyring turns a good signature into NOKEY. The same keyring with the RSA check
    // skipped gives OK, so the key is then not needed.
    zolKeyring none = zolKeyringNew();
    struct Case {
        const char *name;
        std::string dribbles;
        zolKeyring kr;
        zolVSFlags flags;
        zolRC rc;
        std::string msg; // start of the message
    } cases[] = {
        {"none", "", kr, 0, ZOLRC_OK, "Header sanity check: OK\n"},
        {"other dribble", "[1023,\"STRING\",\"echo\"]", kr, 0, ZOLRC_OK, "Header sanity check: OK\n"},
        {"RSA", rsa, kr, 0, ZOLRC_OK, "Header V4 RSA/SHA256 Signature, key ID "},
        {"DSA", dsa, kr, 0, ZOLRC_OK, "Header V4 DSA/SHA256 Signature, key ID "},
        {"RSA no key", rsa, none, 0, ZOLRC_NOKEY, "Header V4 RSA/SHA256 Signature, key ID "},
        {"RSA skipped", rsa, none, ZOLVSF_NORSAHEADER, ZOLRC_OK, "Header sanity check: OK\n"},
        {"SHA1", sha1, kr, 0, ZOLRC_OK, "Header SHA1 digest: OK ("},
        {"SHA1 wrong", badSha1, kr, 0, ZOLRC_FAIL, "Header SHA1 digest: BAD Expected("},
        {"SHA1 skipped", badSha1, kr, ZOLVSF_NOSHA1HEADER, ZOLRC_OK, "Header sanity check: OK\n"},
        // The signature wins over the digest, whatever the digest says.
        {"RSA and SHA1", rsa + "," + badSha1, kr, 0, ZOLRC_OK, "Header V4 RSA/"},
        {"DSA replaces RSA", rsa + "," + dsa, kr, 0, ZOLRC_OK, "Header V4 DSA/"},
        {"SHA1 of 39 digits", "[269,\"STRING\",\"" + std::string(39, 'a') + "\"]", kr, 0,
         ZOLRC_FAIL, "hdr SHA1: BAD, not hex\n"},
        {"SHA1 not hex", "[269,\"STRING\",\"" + std::string(39, 'a') + "g\"]", kr, 0, ZOLRC_FAIL,
         "hdr SHA1: BAD, not hex\n"},
        {"RSA as text", "[268,\"STRING\",\"abc\"]", kr, 0, ZOLRC_FAIL, "hdr RSA: BAD, not binary\n"},
        {"DSA as number", "[267,\"INT32\",[1]]", kr, 0, ZOLRC_FAIL, "hdr DSA: BAD, not binary\n"},
        {"RSA not a signature", "[268,\"BIN\",\"0102030405\"]", kr, 0, ZOLRC_FAIL, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Check r = check(blobWith(c.dribbles), c.kr, c.flags);
        EXPECT_EQ(r.rc, c.rc) << r.msg;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        // An empty expected message matches any text, which leaves the wording open for the RSA
        // item that is not a signature.
        EXPECT_EQ(r.msg.rfind(c.msg, 0), 0u) << r.msg;
    }
    zolKeyringFree(none);
}

TEST_F(BlobCheck, PackageHeadersMustBeWhollyInTheRegion) {
    Check db = check(blobWith("[1023,\"STRING\",\"echo\"]"), kr, 0, 0);
    EXPECT_EQ(db.rc, ZOLRC_OK);
    // The region record and three entries make ril 4, and the dribble makes il 5. The blob passed
    // above with requireRegion 0; with 1, the record outside the region is refused.
    Check pkg = check(blobWith("[1023,\"STRING\",\"echo\"]"), kr, 0, 1);
    EXPECT_EQ(pkg.rc, ZOLRC_FAIL);
    EXPECT_EQ(pkg.msg, "region size: BAD, ril(4) != il(5)\n");
    Check sealed = check(blobWith(""), kr, 0, 1);
    EXPECT_EQ(sealed.rc, ZOLRC_OK) << sealed.msg;
}

TEST_F(BlobCheck, Refusals) {
    std::string good = blobWith("");
    // Record 0 is the region, so damage to record 2 hits tag 1001 and record 4 is the first
    // dribble. The trailer's negative offset gives the region's length in 16-byte records: -64
    // means 4, and the damaged -80 means ril 5, more than il 4.
    struct Case {
        const char *name;
        std::string blob;
        size_t len;
        int requireRegion;
        zolRC rc;
        std::string msg;
    } cases[] = {
        {"length", good, good.size() - 1, 0, ZOLRC_FAIL,
         "blob size(" + std::to_string(good.size() - 1) + "): BAD, 8 + 16 * il(4) + dl(" +
             std::to_string(good.size() - 8 - 64) + ")\n"},
        {"region 62", blobtool::make(std::string("{\"region\":62,\"entries\":") + regionEntries + "}"),
         SIZE_MAX, 0, ZOLRC_OK, "Header sanity check: OK\n"},
        {"region 62 in a package", blobtool::make(std::string("{\"region\":62,\"entries\":") + regionEntries + "}"),
         SIZE_MAX, 1, ZOLRC_FAIL, "hdr region: BAD, no immutable region\n"},
        {"legacy", blobtool::make(std::string("{\"region\":null,\"entries\":") + regionEntries + "}"),
         SIZE_MAX, 0, ZOLRC_OK, "Header sanity check: OK\n"},
        {"empty", blobtool::make("{\"region\":null,\"entries\":[]}"), SIZE_MAX, 0, ZOLRC_OK,
         "Header sanity check: OK\n"},
        {"empty package header", blobtool::make("{\"region\":null,\"entries\":[]}"), SIZE_MAX, 1,
         ZOLRC_FAIL, "hdr region: BAD, no immutable region\n"},
        {"region offset", blobWith("", "{\"record\":[[0,\"offset\",12]]}"), SIZE_MAX, 0, ZOLRC_FAIL,
         "region offset: BAD, tag 63 type 7 offset 12 count 16\n"},
        {"region trailer", blobWith("", "{\"trailer\":{\"count\":8}}"), SIZE_MAX, 0, ZOLRC_FAIL,
         "region trailer: BAD, tag 63 type 7 offset 64 count 8\n"},
        {"region size", blobWith("", "{\"trailer\":{\"offset\":-80}}"), SIZE_MAX, 0, ZOLRC_FAIL,
         "region size: BAD, ril(5) > il(4)\n"},
        {"bad record", blobWith("", "{\"record\":[[2,\"type\",11]]}"), SIZE_MAX, 0, ZOLRC_FAIL,
         "tag[2]: BAD, tag 1001 type 11 offset 4 count 1\n"},
        // An item whose bytes would run past the data store.
        {"RSA past the end", blobWith("[268,\"BIN\",\"0102\"]", "{\"record\":[[4,\"count\",4096]]}"),
         SIZE_MAX, 0, ZOLRC_FAIL, "tag[4]: BAD, tag 268 type 7 offset 26 count 4096\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Check r = check(c.blob, kr, 0, c.requireRegion, c.len);
        EXPECT_EQ(r.rc, c.rc) << r.msg;
        // The whole message is compared here, not just its start, so the offsets and counts in it
        // are tested too. The cases that pass show what is accepted while no region is required.
        EXPECT_EQ(r.msg, c.msg);
    }
}

TEST(PayloadFormat, OnlyCpioInstalls) {
    struct Case {
        const char *format; // nullptr: absent
        int rc;
        const char *logged;
    } cases[] = {
        {nullptr, 0, ""},
        {"cpio", 0, ""},
        {"dzol", 2, "foo-1.0-1.x86_64 is a Delta ZOL and cannot be directly installed\n"},
        {"xar", 2, "Unsupported payload (xar) in package foo-1.0-1.x86_64\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format ? c.format : "absent");
        Header h = headerNew();
        headerPutString(h, ZOLTAG_NAME, "foo");
        headerPutString(h, ZOLTAG_VERSION, "1.0");
        headerPutString(h, ZOLTAG_RELEASE, "1");
        headerPutString(h, ZOLTAG_ARCH, "x86_64");
        // A null format leaves the tag out altogether, and such a header is accepted just like one
        // that says cpio.
        if (c.format)
            headerPutString(h, ZOLTAG_PAYLOADFORMAT, c.format);
        std::vector<Logged> log;
        zollogCallback old = zollogSetCallback(collect, &log);
        EXPECT_EQ(headerCheckPayloadFormat(h), c.rc);
        // The callback is restored before the assertions, since a failed ASSERT leaves the test at
        // once and would leave the logger holding a pointer to a destroyed vector.
        zollogSetCallback(old, nullptr);
        if (*c.logged) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].level, ZOLLOG_ERR);
            EXPECT_EQ(log[0].text, c.logged);
        } else {
            EXPECT_TRUE(log.empty());
        }
        headerFree(h);
    }
}

TEST(MergeSignatureTags, MapsAndSkips) {
    Header sigh = zolNewSignature();
    uint32_t size = 777, archive = 123456, two[2] = {1, 2};
    // This value needs more than 32 bits, so it comes through the merge intact only if it is
    // handled as a 64-bit number.
    uint64_t longSize = 1ull << 33;
    uint8_t md5[16] = {1, 2, 3};
    std::vector<uint8_t> big(16384, 7);
    const char *arr[] = {"a", "b"};
    // ASSERT_EQ inside this lambda returns from the lambda only; after a failed put the test
    // itself goes on.
    auto put = [&](zolTagVal tag, zolTagType type, void *data, uint32_t count) {
        zoltd_s td{};
        td.tag = tag;
        td.type = type;
        td.data = data;
        td.count = count;
        ASSERT_EQ(headerPut(sigh, &td, HEADERPUT_DEFAULT), 1);
    };
    put(ZOLSIGTAG_SIZE, ZOLTYPE_INT32, &size, 1);
    put(ZOLSIGTAG_PAYLOADSIZE, ZOLTYPE_INT32, &archive, 1);
    put(ZOLSIGTAG_MD5, ZOLTYPE_BIN, md5, 16);
    put(ZOLSIGTAG_LONGSIZE, ZOLTYPE_INT64, &longSize, 1);
    put(2000, ZOLTYPE_INT32, &size, 1);   // outside every mapped range
    put(300, ZOLTYPE_INT32, two, 2);      // a count other than 1
    // This binary item and the one under 303 differ by a single byte and pin the size limit: 16384
    // bytes are skipped, 16383 are merged.
    put(301, ZOLTYPE_BIN, big.data(), 16384);
    put(302, ZOLTYPE_STRING_ARRAY, arr, 2);
    put(303, ZOLTYPE_BIN, big.data(), 16383);

    Header h = headerNew();
    headerMergeSignatureTags(h, sigh);
    EXPECT_EQ(headerGetNumber(h, ZOLTAG_SIGSIZE), 777u);
    EXPECT_EQ(headerGetNumber(h, ZOLTAG_ARCHIVESIZE), 123456u);
    EXPECT_TRUE(headerHasTag(h, ZOLTAG_SIGMD5));
    EXPECT_EQ(headerGetNumber(h, ZOLTAG_LONGSIGSIZE), 1ull << 33);
    EXPECT_FALSE(headerHasTag(h, 2000));
    EXPECT_FALSE(headerHasTag(h, 300));
    EXPECT_FALSE(headerHasTag(h, 301));
    EXPECT_FALSE(headerHasTag(h, 302));
    // Tag 303 keeps its number in both directions, while the size, payload size and MD5 items
    // above change theirs on the way.
    EXPECT_TRUE(headerHasTag(h, 303));

    // A header's own value stays.
    Header own = headerNew();
    uint32_t mine = 5;
    headerPutUint32(own, ZOLTAG_ARCHIVESIZE, &mine, 1);
    headerMergeSignatureTags(own, sigh);
    EXPECT_EQ(headerGetNumber(own, ZOLTAG_ARCHIVESIZE), 5u);

    // And back again; header tags outside the signature ranges stay out.
    headerPutString(h, ZOLTAG_VERSION, "1.0");
    Header built = headerBuildSignatureHeader(h, 0);
    EXPECT_EQ(headerGetNumber(built, ZOLSIGTAG_SIZE), 777u);
    EXPECT_EQ(headerGetNumber(built, ZOLSIGTAG_PAYLOADSIZE), 123456u);
    EXPECT_TRUE(headerHasTag(built, ZOLSIGTAG_MD5));
    EXPECT_TRUE(headerHasTag(built, 303));
    EXPECT_FALSE(headerHasTag(built, ZOLTAG_VERSION));
    // The second argument 1 leaves out the payload size, though h still holds it and the build
    // with 0 above wrote it.
    Header noSize = headerBuildSignatureHeader(h, 1);
    EXPECT_FALSE(headerHasTag(noSize, ZOLSIGTAG_PAYLOADSIZE));
    headerFree(noSize);
    headerFree(built);
    headerFree(own);
    headerFree(h);
    zolFreeSignature(sigh);
}

TEST(RememberKeyid, RingOf256) {
    pgpDig dig = pgpNewDig();
    auto seen = [&](uint32_t id) {
        // The ring keys on the last four bytes of the signer's key id.
        dig->signature.signid[0] = 0xff;
        // Writes the id with its high byte first: 257 becomes 00 00 01 01. The 0xff set before it
        // lies outside these four bytes, so id 0 still counts as 0 although the full key id is not
        // zero.
        for (int i = 0; i < 4; i++)
            dig->signature.signid[4 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
        return rememberKeyid(dig);
    };
    EXPECT_EQ(rememberKeyid(nullptr), 0);
    EXPECT_EQ(seen(0), 0);
    EXPECT_EQ(seen(0), 0); // 0 is never remembered
    // Fills all 256 slots with new ids. Every call may change the ring, so the order of the calls
    // from here on matters.
    for (uint32_t id = 1; id <= 256; id++)
        ASSERT_EQ(seen(id), 0) << id;
    EXPECT_EQ(seen(1), 1);
    EXPECT_EQ(seen(256), 1);
    // Id 1 was looked up just before and is still the one replaced: a hit does not renew an entry,
    // and slots are reused in the order they were filled.
    EXPECT_EQ(seen(257), 0); // takes the oldest slot, that of 1
    EXPECT_EQ(seen(2), 1);
    EXPECT_EQ(seen(1), 0);   // forgotten, remembered again in the slot of 2
    EXPECT_EQ(seen(2), 0);
    pgpFreeDig(dig);
}

} // namespace
