// The signature header on its own: reading with every check, writing with
// padding, size and digest items, verifying one item.
#include "tests/unit/package/pkgtool.h"

#include <sys/mman.h>

#include "core/digest.h"
#include "core/zolmem.h"
#include "lib/lead.h"
#include "lib/signature.h"
#include "lib/zoltd_owned.h"

namespace {

// The hex string is allocated by pgpHexStr and released here with zolFree. A null result becomes
// an empty string, since a std::string must not be built from a null pointer.
std::string pgpkgHex(const void *p, size_t n) {
    char *h = pgpHexStr(static_cast<const uint8_t *>(p), n);
    std::string s = h ? h : "";
    zolFree(h);
    return s;
}

// Holds the outcome of one readSigh call and releases the header when it goes out of scope, also
// after a failed read, when h is still null. rc has no initial value, so read it after readSigh
// has set it. Pass the struct by reference: a copy would release the same header a second time.
struct Sigh {
    zolRC rc;
    Header h = nullptr;
    std::string msg;
    int64_t consumed = 0;
    ~Sigh() { headerFree(h); }
};

// A descriptor over bytes held in memory.
FD_t memFd(const std::string &bytes) {
    int mfd = memfd_create("sigh", MFD_CLOEXEC);
    EXPECT_EQ(write(mfd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The write leaves the offset at the end, and a duplicated descriptor shares that offset.
    // Without the rewind the reader would find no bytes.
    lseek(mfd, 0, SEEK_SET);
    // The stream works on its own duplicate, so mfd can be closed at once. The caller ends the
    // stream with Fclose.
    FD_t fd = fdDup(mfd);
    close(mfd);
    return fd;
}

// Reads one signature header from bytes and copies the results into s. The message buffer is freed
// here, and a null message is stored as "" so that tests can compare text directly.
void readSigh(const std::string &bytes, Sigh &s, int sigType = ZOL_LEAD_SIG_HEADERSIG) {
    FD_t fd = memFd(bytes);
    char *msg = nullptr;
    s.rc = zolReadSignature(fd, &s.h, sigType, &msg);
    s.msg = msg ? msg : "";
    zolFree(msg);
    // The stream began at offset 0, so its position is the number of bytes the reader took,
    // padding included. It has to be asked for before Fclose.
    s.consumed = Ftell(fd);
    Fclose(fd);
}

// Builds a blob that starts with the header magic by slipping one more member in before the
// closing brace: {"entries":[]} becomes {"entries":[],"magic":true}. The inserted text starts with
// a comma, so desc must be an object with at least one member and end exactly at its brace.
std::string sighOf(const std::string &desc) {
    std::string d = desc;
    d.insert(d.size() - 1, ",\"magic\":true");
    return blobtool::make(d);
}

TEST(SignatureHeader, Limits) {
    // Gives n items with tags counting up from 2000, four data bytes apiece, joined by commas with
    // none in front, so the result can stand first in a list.
    auto entries = [](int n) {
        std::string e;
        for (int i = 0; i < n; i++)
            e += std::string(i ? "," : "") + "[" + std::to_string(2000 + i) + ",\"INT32\",[1]]";
        return e;
    };
    // The first case meets both limits at once: 30 integers take 120 bytes, the BIN item 8192 -
    // 120 - 16 = 8056 and the region trailer 16, which makes 8192. The next two go one past a
    // limit: 32 items and the region record are 33 records, and 8177 bytes with the trailer are
    // 8193. BIN data is written in hex, hence two characters for a byte. The count 2147483648 is
    // 2^31, which shows as a negative number when taken as a signed 32-bit value.
    struct Case {
        std::string desc;
        zolRC rc;
        const char *msg;
    } cases[] = {
        // 31 items and the region record: 32 records, accepted.
        {"{\"region\":62,\"entries\":[" + entries(30) + ",[3000,\"BIN\",\"" +
             std::string(2 * (8192 - 30 * 4 - 16), 'a') + "\"]]}",
         ZOLRC_OK, ""},
        {"{\"region\":62,\"entries\":[" + entries(32) + "]}", ZOLRC_FAIL,
         "sigh tags: BAD, no. of tags(33) out of range\n"},
        {"{\"region\":62,\"entries\":[[3000,\"BIN\",\"" + std::string(2 * (8193 - 16), 'a') + "\"]]}",
         ZOLRC_FAIL, "sigh data: BAD, no. of  bytes(8193) out of range\n"},
        {"{\"region\":62,\"entries\":[],\"damage\":{\"il\":2147483648}}", ZOLRC_FAIL,
         "sigh tags: BAD, no. of tags(-2147483648) out of range\n"},
        // No records at all: there is no record 0 to look at.
        {"{\"entries\":[]}", ZOLRC_OK, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        Sigh s;
        // Padding to a multiple of eight takes at most seven bytes, so eight zeros are enough
        // whatever size the case has.
        readSigh(sighOf(c.desc) + std::string(8, '\0'), s);
        EXPECT_EQ(s.rc, c.rc) << s.msg;
        EXPECT_EQ(s.msg, c.msg);
        // A header is handed back exactly when the read succeeds.
        EXPECT_EQ(s.h != nullptr, c.rc == ZOLRC_OK);
    }
}

TEST(SignatureHeader, RecordChecks) {
    // The damaged cases share one layout: two records, then 20 data bytes, the integer at offset 0
    // and the 16-byte trailer at offset 4. Moving the trailer to 8 fails because 8 + 16 = 24 is
    // past the end. The trailer's own offset is minus the size of the records, -32 for two of 16
    // bytes; the message shows it with the sign turned. An offset of -48 claims 48 / 16 = 3
    // records where there are two.
    struct Case {
        const char *desc;
        const char *msg; // "" when the header is read
    } cases[] = {
        {"{\"region\":62,\"entries\":[[1000,\"INT32\",[5]]],\"damage\":{\"record\":[[0,\"offset\",8]]}}",
         "region offset: BAD, tag 62 type 7 offset 8 count 16\n"},
        {"{\"region\":62,\"entries\":[[1000,\"INT32\",[5]]],\"damage\":{\"trailer\":{\"tag\":63}}}",
         "region trailer: BAD, tag 63 type 7 offset 32 count 16\n"},
        {"{\"region\":62,\"entries\":[[1000,\"INT32\",[5]]],\"damage\":{\"trailer\":{\"offset\":-48}}}",
         "region size: BAD, ril(3) > il(2)\n"},
        // A region that claims no records at all.
        {"{\"region\":62,\"entries\":[[1000,\"INT32\",[5]]],\"damage\":{\"trailer\":{\"offset\":0}}}",
         "region size: BAD, ril(0) < 1\n"},
        {"{\"region\":62,\"entries\":[[1000,\"INT32\",[5]]],\"damage\":{\"record\":[[1,\"type\",12]]}}",
         "sigh tag[1]: BAD, tag 1000 type 12 offset 0 count 1\n"},
        {"{\"region\":62,\"entries\":[[1000,\"INT32\",[5]]],\"damage\":{\"record\":[[0,\"type\",10]]}}",
         "tag[0]: BAD, tag 62 type 10 offset 4 count 16\n"},
        // Old packages name the trailer 61; it is read as 62.
        {"{\"region\":62,\"entries\":[[1000,\"INT32\",[5]]],\"damage\":{\"trailer\":{\"tag\":61}}}", ""},
        // Without a region record the records are still checked.
        {"{\"region\":null,\"entries\":[[1000,\"INT32\",[5]],[1004,\"BIN\",\"00\"]]}", ""},
        {"{\"region\":null,\"entries\":[]}", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        Sigh s;
        readSigh(sighOf(c.desc) + std::string(8, '\0'), s);
        EXPECT_EQ(s.msg, c.msg);
        // The expected code follows from the text: an empty message means the read must succeed.
        EXPECT_EQ(s.rc, *c.msg ? ZOLRC_FAIL : ZOLRC_OK);
    }
}

// Reading accepts trailer tag 61, and this looks at the exported bytes to see that 62 is what the
// header then carries. The blob is 16 + 32 + 20 = 68 bytes, so four zeros bring it to 72.
TEST(SignatureHeader, OldTrailerIsRenamedInTheBlob) {
    Sigh s;
    readSigh(sighOf("{\"region\":62,\"entries\":[[1000,\"INT32\",[5]]],\"damage\":{\"trailer\":{\"tag\":61}}}") +
                 std::string(4, '\0'),
             s);
    ASSERT_EQ(s.rc, ZOLRC_OK) << s.msg;
    // The exported blob has no magic, so it starts with the 8 bytes of the two counts. Two records
    // take 32 bytes and the integer 4, which puts the trailer at 44.
    std::string blob = exportOf(s.h);
    // The trailer sits after the 4 data bytes of the item.
    ASSERT_GE(blob.size(), 8 + 32 + 4 + 4u);
    // The tag is stored with its high byte first, so the value 62 sits in the last of its four
    // bytes, at index 47.
    EXPECT_EQ(static_cast<unsigned char>(blob[8 + 32 + 4 + 3]), 62);
}

TEST(SignatureHeader, ShortReadsAndWrongType) {
    std::string good = sighOf("{\"region\":62,\"entries\":[[1000,\"INT32\",[5]]]}");
    // The whole blob is 68 bytes: 16 at the front and 52 of records and data. Cutting three leaves
    // 65 - 16 = 49 for the second read. The last case has complete, padded bytes, so the signature
    // type 1 alone makes it fail, and it does so without a message.
    struct Case {
        std::string bytes;
        int sigType;
        const char *msg;
    } cases[] = {
        {good.substr(0, 10), 5, "sigh size(16): BAD, read returned 10\n"},
        {"x" + good.substr(1), 5, "sigh magic: BAD\n"},
        {good.substr(0, good.size() - 3), 5, "sigh blob(52): BAD, read returned 49\n"},
        // S = 16 + 32 + 20 = 68: four bytes of padding must follow.
        {good + std::string(2, '\0'), 5, "sigh pad(4): BAD, read 2 bytes\n"},
        {good + std::string(4, '\0'), 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        Sigh s;
        readSigh(c.bytes, s, c.sigType);
        EXPECT_EQ(s.rc, ZOLRC_FAIL);
        EXPECT_EQ(s.msg, c.msg);
        // A failed read must leave the caller's pointer null, whichever step it stopped at.
        EXPECT_EQ(s.h, nullptr);
    }
}

TEST(SignatureHeader, PaddingAndRoundTrip) {
    // S = 16 + 16 * 3 + 100 = 164 needs 4 bytes; S = 160 none.
    struct Case {
        // Size of the two items without the 16-byte region trailer: 84 is split into 16 and 68, 80
        // into 16 and 64.
        int dataBytes;
        int pad;
    } cases[] = {{100 - 16, 4}, {96 - 16, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dataBytes);
        std::string desc = "{\"region\":62,\"entries\":[[1004,\"BIN\",\"" +
                           std::string(2 * 16, 'b') + "\"],[2000,\"BIN\",\"" +
                           std::string(2 * (c.dataBytes - 16), 'c') + "\"]]}";
        std::string bytes = sighOf(desc);
        // Checks the fixture before the reader: a blob that needs 4 bytes has remainder 4. The
        // outer % 8 turns the 8 of the unpadded case into 0.
        ASSERT_EQ(bytes.size() % 8, static_cast<size_t>((8 - c.pad) % 8));
        Sigh s;
        // The text after the padding stands in for the main header. The reader must stop in front
        // of it, at 168 bytes in the first case and 160 in the second.
        readSigh(bytes + std::string(c.pad, '\0') + "MAINHDR", s);
        ASSERT_EQ(s.rc, ZOLRC_OK) << s.msg;
        EXPECT_EQ(s.consumed, static_cast<int64_t>(bytes.size() + c.pad));

        // Written again, the same bytes with the same padding.
        int mfd = memfd_create("out", MFD_CLOEXEC);
        FD_t out = fdDup(mfd);
        close(mfd);
        EXPECT_EQ(zolWriteSignature(out, s.h), 0);
        int64_t written = Ftell(out);
        EXPECT_EQ(written % 8, 0);
        EXPECT_EQ(written, static_cast<int64_t>(bytes.size() + c.pad));
        // Writing left the position at the end, so the stream has to be rewound before it is read
        // back.
        Fseek(out, 0, SEEK_SET);
        Header back = nullptr;
        EXPECT_EQ(zolReadSignature(out, &back, 5, nullptr), ZOLRC_OK);
        // The two headers are separate objects, so their exported bytes are compared. The null
        // message argument above shows that a caller may do without the text.
        EXPECT_EQ(exportOf(back), exportOf(s.h));
        headerFree(back);
        Fclose(out);
    }
}

// Adds the items one by one to an empty signature header, computing them from a file that holds a
// main header followed by a payload. A tag that cannot be added this way and a file that cannot be
// opened both give -1.
TEST(SignatureHeader, AddSizeAndDigestItems) {
    std::string main = blobtool::make("{\"magic\":true,\"entries\":[[1000,\"STRING\",\"foo\"]]}");
    std::string file = pkgtool::writeTemp(main + "payload bytes");
    Header sigh = zolNewSignature();
    EXPECT_EQ(zolAddSignature(sigh, file.c_str(), ZOLSIGTAG_SIZE, nullptr), 0);
    EXPECT_EQ(zolAddSignature(sigh, file.c_str(), ZOLSIGTAG_LONGSIZE, nullptr), 0);
    EXPECT_EQ(zolAddSignature(sigh, file.c_str(), ZOLSIGTAG_MD5, nullptr), 0);
    EXPECT_EQ(zolAddSignature(sigh, file.c_str(), ZOLSIGTAG_SHA1, nullptr), 0);
    EXPECT_EQ(zolAddSignature(sigh, file.c_str(), 1001, nullptr), -1);
    EXPECT_EQ(zolAddSignature(sigh, "/nonexistent/zol", ZOLSIGTAG_SIZE, nullptr), -1);
    // "payload bytes" is 13 characters long. Both size items count the whole file, the magic of
    // the main header included.
    size_t total = main.size() + 13;
    EXPECT_EQ(headerGetNumber(sigh, ZOLSIGTAG_SIZE), total);
    EXPECT_EQ(headerGetNumber(sigh, ZOLSIGTAG_LONGSIZE), total);

    // The items agree with the Python writer's own.
    std::string region = blobtool::make("{\"entries\":[[1000,\"STRING\",\"foo\"]]}");
    TdPtr md5 = fetchOwned(sigh, ZOLSIGTAG_MD5, HEADERGET_DEFAULT);
    ASSERT_NE(md5, nullptr);
    EXPECT_EQ(md5->count, 16u);
    const char *sha1 = headerGetString(sigh, ZOLSIGTAG_SHA1);
    ASSERT_NE(sha1, nullptr);
    EXPECT_EQ(strlen(sha1), 40u);
    // Repeats the SHA1 by hand over the 8 magic bytes and the header without its magic. The
    // payload is left out, so this item covers the main header alone, unlike the sizes.
    zolDigestCtx ctx = zolDigestInit(PGPHASHALGO_SHA1, 0);
    zolDigestUpdate(ctx, header_magic, 8);
    zolDigestUpdate(ctx, region.data(), region.size());
    void *hex = nullptr;
    // The last argument 1 asks for the digest as a hex string; the length is not wanted. The
    // string belongs to the caller.
    zolDigestFinal(ctx, &hex, nullptr, 1);
    EXPECT_STREQ(sha1, static_cast<char *>(hex));
    zolFree(hex);
    zolFreeSignature(sigh);
    unlink(file.c_str());
}

TEST(SignatureHeader, VerifyDigestItems) {
    const char data[] = "some bytes";
    // Starts a digest over the sample text and leaves it open. The - 1 keeps the terminating zero
    // byte out of the sum.
    auto ctxOf = [&](pgpHashAlgo algo) {
        zolDigestCtx c = zolDigestInit(algo, 0);
        zolDigestUpdate(c, data, sizeof(data) - 1);
        return c;
    };
    zolDigestCtx md5 = ctxOf(PGPHASHALGO_MD5);
    zolDigestCtx sha1 = ctxOf(PGPHASHALGO_SHA1);
    void *md5Bin = nullptr;
    size_t md5Len = 0;
    // Finishing a digest uses up its context, so a duplicate is finished and md5 stays open for
    // the calls below.
    zolDigestFinal(zolDigestDup(md5), &md5Bin, &md5Len, 0);
    void *sha1Hex = nullptr;
    zolDigestFinal(zolDigestDup(sha1), &sha1Hex, nullptr, 1);
    std::string md5Hex = pgpkgHex(md5Bin, md5Len);
    pgpDig dig = pgpNewDig();

    // Wraps one value in a tag container on the stack and verifies it. The container borrows p, so
    // the caller keeps ownership of the data, and the message is replaced on each call.
    auto run = [&](zolTagVal tag, zolTagType type, void *p, uint32_t count, zolDigestCtx ctx,
                   std::string &msg) {
        zoltd_s td{};
        td.tag = tag;
        td.type = type;
        td.data = p;
        td.count = count;
        char *m = nullptr;
        zolRC rc = zolVerifySignature(nullptr, &td, dig, ctx, &m);
        msg = m ? m : "";
        zolFree(m);
        return rc;
    };
    std::string msg;
    EXPECT_EQ(run(ZOLSIGTAG_MD5, ZOLTYPE_BIN, md5Bin, 16, md5, msg), ZOLRC_OK);
    EXPECT_EQ(msg, "MD5 digest: OK (" + md5Hex + ")\n");
    // Sixteen zero bytes print as 32 zeros in the expected half of the message.
    unsigned char wrong[16] = {};
    EXPECT_EQ(run(ZOLSIGTAG_MD5, ZOLTYPE_BIN, wrong, 16, md5, msg), ZOLRC_FAIL);
    EXPECT_EQ(msg, "MD5 digest: BAD Expected(" + std::string(32, '0') + ") != (" + md5Hex + ")\n");
    // With no context there is nothing to compare with: the item fails, and the message carries no
    // digests.
    EXPECT_EQ(run(ZOLSIGTAG_MD5, ZOLTYPE_BIN, wrong, 16, nullptr, msg), ZOLRC_FAIL);
    EXPECT_EQ(msg, "MD5 digest: BAD\n");
    EXPECT_EQ(run(ZOLSIGTAG_SHA1, ZOLTYPE_STRING, sha1Hex, 1, sha1, msg), ZOLRC_OK);
    EXPECT_EQ(msg, "Header SHA1 digest: OK (" + std::string(static_cast<char *>(sha1Hex)) + ")\n");
    // Forty characters, the length of a real SHA1 in hex, so the mismatch comes from the content
    // and not from the length.
    char other[] = "0123456789012345678901234567890123456789";
    EXPECT_EQ(run(ZOLSIGTAG_SHA1, ZOLTYPE_STRING, other, 1, sha1, msg), ZOLRC_FAIL);
    EXPECT_EQ(msg, std::string("Header SHA1 digest: BAD Expected(") + other + ") != (" +
                       static_cast<char *>(sha1Hex) + ")\n");
    uint32_t size = 5;
    // A size is not something this function verifies. The result is NOTFOUND rather than FAIL, and
    // the message gives the tag number.
    EXPECT_EQ(run(ZOLSIGTAG_SIZE, ZOLTYPE_INT32, &size, 1, md5, msg), ZOLRC_NOTFOUND);
    EXPECT_EQ(msg, "Signature: UNKNOWN (1000)\n");
    // A count of zero is refused as a bad parameter before the digest is compared, although the
    // data would not have matched.
    EXPECT_EQ(run(ZOLSIGTAG_MD5, ZOLTYPE_BIN, wrong, 0, md5, msg), ZOLRC_NOTFOUND);
    EXPECT_EQ(msg, "Verify signature: BAD PARAMETERS\n");
    // The context stays the caller's: it still gives the same digest.
    void *again = nullptr;
    size_t againLen = 0;
    zolDigestFinal(md5, &again, &againLen, 0);
    EXPECT_EQ(pgpkgHex(again, againLen), md5Hex);
    zolFree(again);
    // Null outputs: the digest is not wanted, the call just ends the context.
    zolDigestFinal(sha1, nullptr, nullptr, 0);
    zolFree(md5Bin);
    zolFree(sha1Hex);
    pgpFreeDig(dig);
}

// The same words appear inside the verify messages, as in "Signature: UNKNOWN (1000)", so changing
// one here changes those texts too. NOTFOUND reads as UNKNOWN, and NOTRUSTED has a single T where
// the names meet.
TEST(SignatureHeader, ResultNames) {
    EXPECT_STREQ(zolRCName(ZOLRC_OK), "OK");
    EXPECT_STREQ(zolRCName(ZOLRC_NOTFOUND), "UNKNOWN");
    EXPECT_STREQ(zolRCName(ZOLRC_FAIL), "BAD");
    EXPECT_STREQ(zolRCName(ZOLRC_NOTTRUSTED), "NOTRUSTED");
    EXPECT_STREQ(zolRCName(ZOLRC_NOKEY), "NOKEY");
}

TEST(Lead, WriteReadCheck) {
    zolLead lead = zolLeadNew();
    EXPECT_EQ(lead->major, 3);
    EXPECT_EQ(lead->signature_type, 5);
    EXPECT_EQ(zolLeadType(lead), 0);
    EXPECT_EQ(zolLeadType(nullptr), -1);
    lead->type = ZOL_LEAD_SOURCE;
    strcpy(lead->name, "foo-1.0-1");
    int mfd = memfd_create("lead", MFD_CLOEXEC);
    FD_t fd = fdDup(mfd);
    close(mfd);
    EXPECT_EQ(writeLead(fd, lead), ZOLRC_OK);
    // The lead takes up 96 bytes in the file, which is also where the Python blob is cut below.
    EXPECT_EQ(Ftell(fd), 96);
    Fseek(fd, 0, SEEK_SET);
    zolLead back = static_cast<zolLead>(zolCalloc(1, sizeof(zolLead_s)));
    EXPECT_EQ(zolLeadRead(fd, back), ZOLRC_OK);
    // Compares the whole structure, so a field that is converted for the file must come back in
    // the same form, and writing must not leave lead itself changed.
    EXPECT_EQ(memcmp(back, lead, sizeof(*lead)), 0);
    const char *why = nullptr;
    EXPECT_EQ(zolLeadCheck(back, &why), ZOLRC_OK);
    // One wrong magic byte gives NOTFOUND, not FAIL: the file is taken to be something other than
    // a package.
    back->magic[3] = 0;
    EXPECT_EQ(zolLeadCheck(back, &why), ZOLRC_NOTFOUND);
    EXPECT_STREQ(why, "not an zol package");
    Fclose(fd);
    // The Python writer's lead reads the same way.
    std::string py = blobtool::make(
        "{\"package\":{\"lead\":{\"name\":\"bar\",\"type\":1,\"arch\":513,\"os\":258}}}");
    FD_t pfd = memFd(py.substr(0, 96));
    // back is used again; reading overwrites the magic byte that was spoiled above.
    EXPECT_EQ(zolLeadRead(pfd, back), ZOLRC_OK);
    EXPECT_EQ(back->type, 1);
    // 513 is 0x0201 and 258 is 0x0102, the same two bytes in opposite order. Reading them with the
    // wrong byte order would swap the two numbers.
    EXPECT_EQ(back->archnum, 513);
    EXPECT_EQ(back->osnum, 258);
    EXPECT_STREQ(back->name, "bar");
    Fclose(pfd);
    zolLeadFree(back);
    zolLeadFree(lead);
}

} // namespace
