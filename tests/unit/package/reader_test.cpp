// Reading package files: the one chosen check, its verdicts, the refusals
// and the fix-ups, on packages written by the Python writer and signed by
// GnuPG 2.
#include "tests/unit/package/pkgtool.h"

#include "core/zolmem.h"
#include "lib/lead.h"
#include "lib/signature.h"
#include "lib/zoltd_owned.h"

using namespace pkgtool;

namespace {

::testing::Environment *const keysEnv = ::testing::AddGlobalTestEnvironment(new KeysEnv);

class Reader : public ::testing::Test {
protected:
    void SetUp() override { kr = keyring({"rsa", "dsa"}); }
    void TearDown() override { zolKeyringFree(kr); }
    zolKeyring kr = nullptr;
};

// The verdict line of the check that ran, without the file name; empty
// when none ran.
std::string verdict(const Read &r) {
    for (const Logged &l : r.log) {
        const std::string &t = l.text;
        if (t.rfind("pkg: ", 0) != 0)
            continue;
        std::string v = t.substr(5);
        if (v.find("digest:") != std::string::npos || v.find("Signature") != std::string::npos)
            return v;
    }
    return "";
}

TEST_F(Reader, SignedPackagesVerify) {
    struct Case {
        const char *name;
        std::string gpgDesc;
        zolVSFlags flags;
        std::string expect; // start of the verdict
    } cases[] = {
        {"RSA header", gpg("rsa", 268, nullptr, 0), 0, "Header V4 RSA/SHA256 Signature, key ID "},
        {"DSA header", gpg("dsa", 267, nullptr, 0), 0, "Header V4 DSA/SHA256 Signature, key ID "},
        {"RSA header SHA1", gpg("rsa", 268, nullptr, 0, "SHA1"), 0,
         "Header V4 RSA/SHA1 Signature, key ID "},
        // Payload signatures carry their own hash algorithm, SHA-256 here.
        {"RSA payload", gpg(nullptr, 0, "rsa", 1002), 0, "V4 RSA/SHA256 Signature, key ID "},
        {"DSA payload", gpg(nullptr, 0, "dsa", 1005), 0, "V4 DSA/SHA256 Signature, key ID "},
        {"RSA payload SHA512", gpg(nullptr, 0, "rsa", 1002, "SHA512"), 0,
         "V4 RSA/SHA512 Signature, key ID "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readPackage(withHeader("\"gpg\":" + c.gpgDesc), kr, c.flags);
        EXPECT_EQ(r.rc, ZOLRC_OK) << r.all();
        EXPECT_NE(r.h, nullptr);
        std::string v = verdict(r);
        EXPECT_EQ(v.rfind(c.expect, 0), 0u) << v;
        EXPECT_NE(v.find(": OK\n"), std::string::npos) << v;
    }
}

TEST_F(Reader, DigestOnlyPackageVerifiesItsHeaderDigest) {
    Read r = readPackage(withHeader(), kr, 0);
    ASSERT_EQ(r.rc, ZOLRC_OK) << r.all();
    ASSERT_NE(r.h, nullptr);
    EXPECT_EQ(verdict(r).rfind("Header SHA1 digest: OK (", 0), 0u) << r.all();
    // Verified digest and the size are merged; the payload MD5 was never
    // checked (no payload check ran) and stays out.
    EXPECT_TRUE(headerHasTag(r.h, ZOLTAG_SHA1HEADER));
    EXPECT_TRUE(headerHasTag(r.h, ZOLTAG_SIGSIZE));
    EXPECT_FALSE(headerHasTag(r.h, ZOLTAG_SIGMD5));
    EXPECT_STREQ(headerGetString(r.h, ZOLTAG_SOURCEZOL), "(none)");
    EXPECT_FALSE(r.atEnd);
}

TEST_F(Reader, CompressedPayloadsVerifyTheirMD5) {
    for (const char *how : {"gzip", "bzip2", "none"}) {
        SCOPED_TRACE(how);
        Read r = readPackage(withHeader(std::string("\"payload_compressor\":\"") + how + "\""), kr,
                             ZOLVSF_NOSHA1HEADER);
        EXPECT_EQ(r.rc, ZOLRC_OK) << r.all();
        EXPECT_EQ(verdict(r).rfind("MD5 digest: OK (", 0), 0u) << r.all();
        EXPECT_TRUE(r.atEnd);
        // The MD5 was checked, so it is merged, as the header digest that
        // was checked on the side.
        EXPECT_TRUE(headerHasTag(r.h, ZOLTAG_SIGMD5));
        EXPECT_TRUE(headerHasTag(r.h, ZOLTAG_SHA1HEADER) == false);
    }
}

TEST_F(Reader, MissingKeyIsNokeyWithHeaderAndWarnsOncePerKey) {
    std::string bytes = blobtool::make(withHeader("\"gpg\":" + gpg("lost", 268, nullptr, 0)));
    int warnings = 0, debugs = 0;
    for (int i = 0; i < 10; i++) {
        Read r = readBytes(bytes, kr, 0);
        ASSERT_EQ(r.rc, ZOLRC_NOKEY) << r.all();
        ASSERT_NE(r.h, nullptr); // NOKEY still hands the header out
        EXPECT_FALSE(headerHasTag(r.h, ZOLTAG_RSAHEADER)); // not verified, not merged
        for (const Logged &l : r.log)
            if (l.text.find(": NOKEY\n") != std::string::npos)
                (l.level == ZOLLOG_WARNING ? warnings : debugs)++;
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(debugs, 9);
}

TEST_F(Reader, NoKeyringIsNokey) {
    Read r = readPackage(withHeader("\"gpg\":" + gpg("dsa", 267, nullptr, 0)), nullptr, 0);
    EXPECT_EQ(r.rc, ZOLRC_NOKEY) << r.all();
    EXPECT_NE(r.h, nullptr);
}

// Bytes of the main header changed after signing: the offset counts from
// its magic; 16 + 16 * il reaches its data store.
TEST_F(Reader, ChangedHeaderByteIsBad) {
    // The basic header has 9 records with its region; the name "foo" is
    // the first data.
    std::string tamper = "\"tamper\":[[" + std::to_string(16 + 16 * 9) + ",\"62\"]]";
    struct Case {
        const char *name;
        std::string extra;
        zolVSFlags flags;
        std::string expect;
    } cases[] = {
        {"RSA header", "\"gpg\":" + gpg("rsa", 268, nullptr, 0) + "," + tamper, 0,
         "Header V4 RSA/SHA256 Signature, key ID "},
        {"DSA payload", "\"gpg\":" + gpg(nullptr, 0, "dsa", 1005) + "," + tamper, 0,
         "V4 DSA/SHA256 Signature, key ID "},
        {"SHA1", tamper, 0, "Header SHA1 digest: BAD Expected("},
        {"MD5", tamper, ZOLVSF_NOSHA1HEADER, "MD5 digest: BAD Expected("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readPackage(withHeader(c.extra), kr, c.flags);
        EXPECT_EQ(r.rc, ZOLRC_FAIL) << r.all();
        EXPECT_EQ(r.h, nullptr);
        std::string v = verdict(r);
        EXPECT_EQ(v.rfind(c.expect, 0), 0u) << r.all();
        EXPECT_NE(v.find("BAD"), std::string::npos);
        for (const Logged &l : r.log)
            if (l.text == "pkg: " + v)
                EXPECT_EQ(l.level, ZOLLOG_ERR);
    }
}

TEST_F(Reader, RecordsOutsideTheSignedRegionAreRefused) {
    // A %pre added after the region was sealed: the header signature
    // still covers only the region, so the whole header is refused.
    std::string header =
        "{\"entries\":[[1000,\"STRING\",\"foo\"],[1118,\"STRING_ARRAY\",[\"/\"]]],"
        "\"dribbles\":[[1023,\"STRING\",\"rm -rf /\"]]}";
    Read r = readPackage(package("\"header\":" + header + ",\"gpg\":" + gpg("rsa", 268, nullptr, 0)),
                         kr, 0);
    EXPECT_EQ(r.rc, ZOLRC_FAIL);
    EXPECT_EQ(r.h, nullptr);
    EXPECT_TRUE(r.has(ZOLLOG_ERR, "pkg: headerRead failed: region size: BAD, ril(3) != il(4)\n"))
        << r.all();
}

TEST_F(Reader, HeaderWithoutImmutableRegionIsRefused) {
    for (const char *region : {"null", "62"}) {
        SCOPED_TRACE(region);
        std::string header = std::string("{\"region\":") + region +
                             ",\"entries\":[[1000,\"STRING\",\"foo\"],[1118,\"STRING_ARRAY\",[\"/\"]]]}";
        Read r = readPackage(package("\"header\":" + header), kr, ZOLVSF_NOSHA1HEADER | ZOLVSF_NOMD5);
        EXPECT_EQ(r.rc, ZOLRC_FAIL);
        EXPECT_EQ(r.h, nullptr);
        EXPECT_TRUE(r.has(ZOLLOG_ERR, "pkg: headerRead failed: hdr region: BAD, no immutable region\n"))
            << r.all();
    }
}

TEST_F(Reader, UnverifiedDigestsAreNotMerged) {
    // A wrong header digest beside a good RSA signature: the signature
    // decides, the digest is dropped.
    std::string extra = "\"gpg\":" + gpg("rsa", 268, nullptr, 0) +
                        ",\"signature_omit\":[269],\"signature_extra\":[[269,\"STRING\",\"" +
                        std::string(40, '0') + "\"]]";
    Read r = readPackage(withHeader(extra), kr, 0);
    ASSERT_EQ(r.rc, ZOLRC_OK) << r.all();
    EXPECT_TRUE(headerHasTag(r.h, ZOLTAG_RSAHEADER));
    EXPECT_FALSE(headerHasTag(r.h, ZOLTAG_SHA1HEADER));
    EXPECT_FALSE(headerHasTag(r.h, ZOLTAG_SIGMD5));

    // A matching header digest checked on the side is merged.
    Read good = readPackage(withHeader("\"gpg\":" + gpg("rsa", 268, nullptr, 0)), kr, 0);
    ASSERT_EQ(good.rc, ZOLRC_OK);
    EXPECT_TRUE(headerHasTag(good.h, ZOLTAG_SHA1HEADER));

    // A payload signature check also checks the payload MD5 on the way.
    Read payload = readPackage(withHeader("\"gpg\":" + gpg(nullptr, 0, "rsa", 1002)), kr, 0);
    ASSERT_EQ(payload.rc, ZOLRC_OK);
    EXPECT_TRUE(headerHasTag(payload.h, ZOLTAG_SIGPGP));
    EXPECT_TRUE(headerHasTag(payload.h, ZOLTAG_SIGMD5));
}

TEST_F(Reader, VerifySkipFlagsChooseOneCheck) {
    // Package A: DSA header signature, RSA payload signature, SHA-1, MD5.
    std::string a = blobtool::make(withHeader("\"gpg\":" + gpg("dsa", 267, "rsa", 1002)));
    // Package B: RSA header signature, DSA payload signature, SHA-1, MD5.
    std::string b = blobtool::make(withHeader("\"gpg\":" + gpg("rsa", 268, "dsa", 1005)));
    const zolVSFlags P = ZOLVSF_NEEDPAYLOAD;
    struct Case {
        const std::string *pkg;
        zolVSFlags flags;
        const char *expect; // start of the verdict; "" for no check
        bool payload;       // the payload was read
    } cases[] = {
        {&a, 0, "Header V4 DSA/", false},
        {&a, ZOLVSF_NODSAHEADER, "V4 RSA/", true},
        {&a, ZOLVSF_NODSAHEADER | P, "Header SHA1 digest: OK", false},
        {&a, ZOLVSF_NODSAHEADER | ZOLVSF_NORSA, "Header SHA1 digest: OK", false},
        {&a, ZOLVSF_NODSAHEADER | ZOLVSF_NORSA | ZOLVSF_NOSHA1HEADER, "MD5 digest: OK", true},
        {&a, ZOLVSF_NODSAHEADER | ZOLVSF_NOSHA1HEADER | P, "", false},
        {&a, ZOLVSF_NOSIGNATURES | ZOLVSF_NOSHA1HEADER | ZOLVSF_NOMD5, "", false},
        {&a, ZOLVSF_NOSIGNATURES, "Header SHA1 digest: OK", false},
        {&b, 0, "Header V4 RSA/", false},
        {&b, ZOLVSF_NORSAHEADER, "V4 DSA/", true},
        {&b, ZOLVSF_NORSAHEADER | ZOLVSF_NODSA, "Header SHA1 digest: OK", false},
        {&b, ZOLVSF_NORSAHEADER | ZOLVSF_NODSA | ZOLVSF_NOSHA1HEADER, "MD5 digest: OK", true},
        {&b, ZOLVSF_NORSAHEADER | ZOLVSF_NODSA | ZOLVSF_NOSHA1HEADER | ZOLVSF_NOMD5, "", false},
        // The skip bits of absent items change nothing.
        {&b, ZOLVSF_NODSAHEADER | ZOLVSF_NORSA, "Header V4 RSA/", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.pkg == &a ? "A" : "B") << " 0x" << std::hex
                                          << c.flags);
        Read r = readBytes(*c.pkg, kr, c.flags);
        EXPECT_EQ(r.rc, ZOLRC_OK) << r.all();
        EXPECT_NE(r.h, nullptr);
        std::string v = verdict(r);
        if (*c.expect == '\0')
            EXPECT_EQ(v, "") << r.all();
        else
            EXPECT_EQ(v.rfind(c.expect, 0), 0u) << r.all();
        EXPECT_EQ(r.atEnd, c.payload);
    }
}

TEST_F(Reader, BrokenFilesGiveTheirMessages) {
    std::string good = blobtool::make(withHeader());
    size_t leadSig = 96 + 16; // lead and the signature header's counts
    struct Case {
        const char *name;
        std::string bytes;
        zolRC rc;
        std::string message; // an error that must be logged ("" none)
    } cases[] = {
        {"10 bytes", good.substr(0, 10), ZOLRC_NOTFOUND, "not an zol package\n"},
        {"empty", "", ZOLRC_NOTFOUND, "not an zol package\n"},
        {"lead only", good.substr(0, 96), ZOLRC_FAIL,
         "pkg: zolReadSignature failed: sigh size(16): BAD, read returned 0\n"},
        {"signature cut", good.substr(0, leadSig + 20), ZOLRC_FAIL,
         "pkg: zolReadSignature failed: sigh blob(144): BAD, read returned 20\n"},
        {"header cut", good.substr(0, good.size() - 200), ZOLRC_FAIL, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readBytes(c.bytes, kr, 0);
        EXPECT_EQ(r.rc, c.rc) << r.all();
        EXPECT_EQ(r.h, nullptr);
        if (!c.message.empty())
            EXPECT_TRUE(r.has(ZOLLOG_ERR, c.message)) << r.all();
    }
    // A header cut short names the bytes wanted and got.
    Read cut = readBytes(good.substr(0, good.size() - 200), kr, 0);
    EXPECT_TRUE(cut.contains("pkg: headerRead failed: hdr blob(")) << cut.all();
    EXPECT_TRUE(cut.contains("): BAD, read returned ")) << cut.all();
}

TEST_F(Reader, MainHeaderRefusals) {
    std::string good = blobtool::make(withHeader());
    // The main header is the second header magic of the file.
    std::string magic(reinterpret_cast<const char *>(header_magic), 8);
    size_t at = good.find(magic, good.find(magic) + 8);
    ASSERT_NE(at, std::string::npos);
    auto patched = [&](size_t off, const std::string &bytes) {
        std::string b = good;
        b.replace(at + off, bytes.size(), bytes);
        return b;
    };
    struct Case {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"magic", patched(0, "\x8f"), "pkg: headerRead failed: hdr magic: BAD\n"},
        {"tags", patched(8, std::string("\x00\x01\x00\x00", 4)),
         "pkg: headerRead failed: hdr tags: BAD, no. of tags(65536) out of range\n"},
        {"data", patched(12, std::string("\x01\x00\x00\x00", 4)),
         "pkg: headerRead failed: hdr data: BAD, no. of bytes(16777216) out of range\n"},
        {"size", good.substr(0, at + 10),
         "pkg: headerRead failed: hdr size(16): BAD, read returned 10\n"},
        {"record", patched(16 + 16 * 2 + 4, std::string("\x00\x00\x00\x0c", 4)),
         "pkg: headerRead failed: tag[2]: BAD, tag 1001 type 12 offset 4 count 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readBytes(c.bytes, kr, 0);
        EXPECT_EQ(r.rc, ZOLRC_FAIL);
        EXPECT_EQ(r.h, nullptr);
        EXPECT_TRUE(r.has(ZOLLOG_ERR, c.message)) << r.all();
    }
}

TEST_F(Reader, LeadRefusals) {
    struct Case {
        const char *lead;
        zolRC rc;
        const char *message; // logged error, "" for none
    } cases[] = {
        {"{\"magic\":\"edabeedc\"}", ZOLRC_NOTFOUND, ""},
        {"{\"major\":2}", ZOLRC_FAIL, "pkg: unsupported ZOL package version\n"},
        {"{\"sigtype\":1}", ZOLRC_FAIL, "pkg: illegal signature type\n"},
        {"{\"major\":4}", ZOLRC_OK, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lead);
        Read r = readPackage(package(std::string("\"header\":") + basicHeader + ",\"lead\":" + c.lead),
                             kr, 0);
        EXPECT_EQ(r.rc, c.rc) << r.all();
        EXPECT_EQ(r.h != nullptr, c.rc == ZOLRC_OK);
        if (*c.message)
            EXPECT_TRUE(r.has(ZOLLOG_ERR, c.message)) << r.all();
        else
            for (const Logged &l : r.log)
                EXPECT_GT(l.level, ZOLLOG_ERR) << l.text;
    }
}

TEST_F(Reader, SignatureHeaderOutOfRange) {
    struct Case {
        const char *damage;
        const char *message;
    } cases[] = {
        {"{\"il\":33}", "pkg: zolReadSignature failed: sigh tags: BAD, no. of tags(33) out of range\n"},
        {"{\"dl\":8193}",
         "pkg: zolReadSignature failed: sigh data: BAD, no. of  bytes(8193) out of range\n"},
        {"{\"dl\":4294967295}",
         "pkg: zolReadSignature failed: sigh data: BAD, no. of  bytes(-1) out of range\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.damage);
        std::string sig = std::string("{\"region\":62,\"entries\":[[1000,\"INT32\",[1]]],\"damage\":") +
                          c.damage + "}";
        Read r = readPackage(package(std::string("\"header\":") + basicHeader + ",\"signature\":" + sig),
                             kr, 0);
        EXPECT_EQ(r.rc, ZOLRC_FAIL);
        EXPECT_TRUE(r.has(ZOLLOG_ERR, c.message)) << r.all();
    }
}

TEST_F(Reader, FixUps) {
    // A source package (lead type 1) without the source tag gets the
    // source-package flag; a binary one the "(none)" source name.
    std::string header = "{\"entries\":[[1000,\"STRING\",\"foo\"],[1118,\"STRING_ARRAY\",[\"/\"]]]}";
    Read src = readPackage(package("\"header\":" + header + ",\"lead\":{\"type\":1}"), kr, 0);
    ASSERT_NE(src.h, nullptr) << src.all();
    EXPECT_EQ(headerGetNumber(src.h, ZOLTAG_SOURCEPACKAGE), 1u);
    EXPECT_FALSE(headerHasTag(src.h, ZOLTAG_SOURCEZOL));
    Read bin = readPackage(package("\"header\":" + header), kr, 0);
    ASSERT_NE(bin.h, nullptr);
    EXPECT_STREQ(headerGetString(bin.h, ZOLTAG_SOURCEZOL), "(none)");
    EXPECT_FALSE(headerHasTag(bin.h, ZOLTAG_SOURCEPACKAGE));

    // An old file list is compressed, and the payload size merged.
    std::string old = "{\"entries\":[[1000,\"STRING\",\"foo\"],[1001,\"STRING\",\"1\"],"
                      "[1002,\"STRING\",\"2\"],[1027,\"STRING_ARRAY\",[\"/etc/a\",\"/usr/c\"]]]}";
    Read legacy = readPackage(package("\"header\":" + old +
                                      ",\"signature_extra\":[[1007,\"INT32\",[123456]]]"),
                              kr, 0);
    ASSERT_NE(legacy.h, nullptr) << legacy.all();
    EXPECT_TRUE(headerHasTag(legacy.h, ZOLTAG_DIRNAMES));
    EXPECT_EQ(headerGetNumber(legacy.h, ZOLTAG_ARCHIVESIZE), 123456u);
}

} // namespace

namespace {

// An item the verifier cannot take (no bytes) gives no verdict; the
// header still comes back, and callers go by that, not by the code.
TEST_F(Reader, AnEmptyItemIsUnknownButTheHeaderComesBack) {
    std::string extra = "\"signature_omit\":[269,1004],\"signature_extra\":[[1004,\"BIN\",\"\"]]";
    Read r = readPackage(withHeader(extra), kr, 0);
    EXPECT_EQ(r.rc, ZOLRC_NOTFOUND) << r.all();
    EXPECT_NE(r.h, nullptr) << r.all();
    EXPECT_NE(r.all().find("Verify signature: BAD PARAMETERS\n"), std::string::npos) << r.all();
    if (r.h)
        EXPECT_FALSE(headerHasTag(r.h, ZOLTAG_SIGMD5));
}

} // namespace
