// Adding, removing and counting headers through every index; the files
// stay readable by the library's own dump and verify tools.
#include "dbfixture.h"

#include <cstring>

#include "core/base64.h"
#include "core/zolpgp.h"
#include "lib/zoltd_owned.h"

using namespace dbtest;

namespace {

// Adds and removes package headers through the fixture, then looks beneath the database calls at
// the raw index entries to check what was stored. One helper reads the record counter kept under
// key 0 of the package index; another turns an index entry into text such as "1:0 1:2", record
// number and element position. Records are numbered in the order of adding, so the expected texts
// depend on the order of the add calls in a test. The class adds nothing to its base except a
// suite name of its own.
class Records : public DbTest {};

// Reads the four-byte value under the integer key 0 of the package index. A missing entry or a
// value of another size gives 0, so a failed lookup shows up as a wrong counter in the comparison.
uint32_t record0(zoldb db) {
    dbiIndex dbi = dbiOpen(db, ZOLDBI_PACKAGES, 0);
    uint32_t zero = 0, value = 0;
    zolDBT key{&zero, 4, 0};
    // ZOLDB_DBT_MALLOC makes the get hand back an allocated buffer, which belongs to this function
    // and is released with zolFree below.
    zolDBT data{nullptr, 0, ZOLDB_DBT_MALLOC};
    if (dbiGet(dbi, nullptr, &key, &data, ZOLDB_SET) == 0 && data.size == 4)
        std::memcpy(&value, data.data, 4);
    zolFree(data.data);
    return value;
}

// The items stored under a key of an index, as "record:element" words.
std::string items(zoldb db, zolTagVal tag, const void *k, size_t len) {
    dbiIndex dbi = dbiOpen(db, tag, 0);
    if (!dbi)
        return "<no index>";
    zolDBT key{const_cast<void *>(k), static_cast<uint32_t>(len), 0};
    zolDBT data{nullptr, 0, ZOLDB_DBT_MALLOC};
    int rc = dbiGet(dbi, nullptr, &key, &data, ZOLDB_SET);
    // A key that is not there gets a text of its own, so that a test can tell it from an index
    // that did not open and from an empty set.
    if (rc == ZOLDB_NOTFOUND)
        return "<none>";
    dbiIndexSet set = nullptr;
    dbiSetFromRecord(dbi, &data, &set);
    // The raw value can go as soon as it is decoded, because the loop below reads from the set
    // alone.
    zolFree(data.data);
    std::string out;
    // The items are listed in stored order without sorting, so the order is part of what the tests
    // compare. Items (1,0) and (1,2) give "1:0 1:2".
    for (unsigned i = 0; i < dbiSetCount(set); i++)
        out += (i ? " " : "") + std::to_string(dbiSetRecordNumber(set, i)) + ":" +
               std::to_string(dbiSetElementIndex(set, i));
    dbiFreeSet(set);
    return out;
}
std::string items(zoldb db, zolTagVal tag, const std::string &k) {
    // An empty key is looked up with length 1, which takes in the string's terminating zero byte:
    // the index keeps an empty name under that single byte.
    return items(db, tag, k.data(), k.size() ? k.size() : 1);
}

TEST_F(Records, NumbersStartAtOneAndAreNeverReused) {
    zoldb db = open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(add(db, {"a"}), 1u);
    EXPECT_EQ(record0(db), 1u);
    EXPECT_EQ(add(db, {"b"}), 2u);
    // Record 2 is the highest one here. If its removal lowered the counter, "c" would get number 2
    // again instead of 3.
    EXPECT_EQ(zoldbRemove(db, 0, 2), 0);
    EXPECT_EQ(add(db, {"c"}), 3u);
    EXPECT_EQ(record0(db), 3u);
    EXPECT_EQ(zoldbCountPackages(db, "b"), 0);
    EXPECT_EQ(zoldbCountPackages(db, "c"), 1);
    EXPECT_EQ(zoldbClose(db), 0);
}

TEST_F(Records, EveryIndexGetsItsKeys) {
    zoldb db = open();
    ASSERT_NE(db, nullptr);
    // The order of the files fixes the positions expected below: "foo" is element 0, "README" 1
    // and "bar" 2.
    Pkg p{"foo", "2.0", "3", {"/usr/bin/foo", "/usr/share/doc/foo/README", "/usr/bin/bar"}};
    // The arrays run in parallel: element i of 1049 is a required name and element i of 1048 its
    // flags. So "sh" has 512, "libc.so.6" 0, "post-only" 1024 and "both" 2560, which is 512 plus
    // 2048. Adding a name means adding an entry to each array of its group.
    p.extra = {
        "[1016,\"STRING\",\"Applications/Text\"]",
        "[1047,\"STRING_ARRAY\",[\"foo\",\"libfoo.so.1\"]]",
        "[1113,\"STRING_ARRAY\",[\"2.0-3\",\"\"]]",
        "[1112,\"INT32\",[8,0]]",
        "[1049,\"STRING_ARRAY\",[\"sh\",\"libc.so.6\",\"post-only\",\"both\"]]",
        "[1048,\"INT32\",[512,0,1024,2560]]",
        "[1050,\"STRING_ARRAY\",[\"\",\"\",\"\",\"\"]]",
        "[1054,\"STRING_ARRAY\",[\"oldfoo\"]]",
        "[1090,\"STRING_ARRAY\",[\"foo-legacy\"]]",
        "[1066,\"STRING_ARRAY\",[\"a\",\"b\",\"a\"]]",
        "[1035,\"STRING_ARRAY\",[\"00112233445566778899aabbccddeeff\",\"\",\"00112233445566778899aabbccddeeff\"]]",
        "[261,\"BIN\",\"0123456789abcdef0123456789abcdef\"]",
    };
    unsigned n = add(db, p);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(items(db, ZOLTAG_NAME, "foo"), "1:0");
    EXPECT_EQ(items(db, ZOLTAG_GROUP, "Applications/Text"), "1:0");
    EXPECT_EQ(items(db, ZOLTAG_BASENAMES, "foo"), "1:0");
    EXPECT_EQ(items(db, ZOLTAG_BASENAMES, "bar"), "1:2");
    // Two files lie in this directory, yet there is one item: the position counts entries of the
    // package's directory list, not files.
    EXPECT_EQ(items(db, ZOLTAG_DIRNAMES, "/usr/bin/"), "1:0");
    EXPECT_EQ(items(db, ZOLTAG_PROVIDENAME, "libfoo.so.1"), "1:1");
    // The second provide has an empty version, which is indexed under the one-byte key that
    // items() builds for an empty string.
    EXPECT_EQ(items(db, ZOLTAG_PROVIDEVERSION, ""), "1:1");
    // Needed before %pre only: not recorded; also needed by an erase: kept.
    EXPECT_EQ(items(db, ZOLTAG_REQUIRENAME, "sh"), "<none>");
    // The position is that in the full array of required names. Leaving out "sh" at 0 does not
    // move "libc.so.6" down from 1.
    EXPECT_EQ(items(db, ZOLTAG_REQUIRENAME, "libc.so.6"), "1:1");
    EXPECT_EQ(items(db, ZOLTAG_REQUIRENAME, "post-only"), "<none>");
    EXPECT_EQ(items(db, ZOLTAG_REQUIRENAME, "both"), "1:3");
    EXPECT_EQ(items(db, ZOLTAG_CONFLICTNAME, "oldfoo"), "1:0");
    EXPECT_EQ(items(db, ZOLTAG_OBSOLETENAME, "foo-legacy"), "1:0");
    // Each trigger name once, with its first position.
    EXPECT_EQ(items(db, ZOLTAG_TRIGGERNAME, "a"), "1:0");
    EXPECT_EQ(items(db, ZOLTAG_TRIGGERNAME, "b"), "1:1");
    // Digests are binary keys; an empty digest is not indexed; a key
    // shared by two files of one package holds both items.
    const unsigned char md5[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // The skipped empty digest still counts as a position, so the third file is 2, not 1.
    EXPECT_EQ(items(db, ZOLTAG_FILEDIGESTS, md5, 16), "1:0 1:2");
    const unsigned char sig[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                   0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(items(db, ZOLTAG_SIGMD5, sig, 16), "1:0");
    zoldbClose(db);
}

TEST_F(Records, GroupDefaultsToUnknownBothWays) {
    zoldb db = open();
    ASSERT_EQ(add(db, {"nogroup"}), 1u);
    EXPECT_EQ(items(db, ZOLTAG_GROUP, "Unknown"), "1:0");
    // The header itself names no group, so the removal has to apply the same default as the adding
    // did. Otherwise the "Unknown" entry would go on pointing at record 1.
    EXPECT_EQ(zoldbRemove(db, 0, 1), 0);
    EXPECT_EQ(items(db, ZOLTAG_GROUP, "Unknown"), "<none>");
    zoldbClose(db);
}

TEST_F(Records, RemovalKeepsTheOrderOfTheOthers) {
    zoldb db = open();
    for (const char *n : {"x", "y", "z"}) {
        Pkg p{n};
        p.files = {"/usr/share/common/README"};
        add(db, p);
    }
    EXPECT_EQ(items(db, ZOLTAG_BASENAMES, "README"), "1:0 2:0 3:0");
    EXPECT_EQ(zoldbRemove(db, 0, 2), 0);
    EXPECT_EQ(items(db, ZOLTAG_BASENAMES, "README"), "1:0 3:0");
    EXPECT_EQ(zoldbRemove(db, 0, 1), 0);
    EXPECT_EQ(zoldbRemove(db, 0, 3), 0);
    EXPECT_EQ(items(db, ZOLTAG_BASENAMES, "README"), "<none>");
    // A record that is not there.
    Messages m;
    // Record 42 was not added, so the removal fails with 1, and the message gives the number in
    // hexadecimal: 42 is 0x2a.
    EXPECT_EQ(zoldbRemove(db, 0, 42), 1);
    EXPECT_NE(m.text().find("zoldbRemove: cannot read header at 0x2a"), std::string::npos);
    zoldbClose(db);
}

TEST_F(Records, TransactionIdIsAddedOnlyWhenMissing) {
    zoldb db = open();
    struct Case {
        int tid;
        const char *existing;
        uint64_t want; // 0: absent
    } cases[] = {{0, nullptr, 0}, {-1, nullptr, 0}, {77, nullptr, 77}, {77, "[1128,\"INT32\",5]", 5}};
    for (const Case &c : cases) {
        Pkg p{"tid"};
        if (c.existing)
            p.extra = {c.existing};
        Header h = makeHeader(p);
        // The transaction number is written into the caller's own header, so the checks below can
        // read it from h without fetching the record again.
        ASSERT_EQ(zoldbAdd(db, c.tid, h, nullptr, nullptr), 0);
        // Presence is checked apart from the value, because the number 0 alone could not tell a
        // missing tag from one that holds 0.
        EXPECT_EQ(headerHasTag(h, ZOLTAG_INSTALLTID) != 0, c.want != 0) << c.tid;
        EXPECT_EQ(headerGetNumber(h, ZOLTAG_INSTALLTID), c.want) << c.tid;
        headerFree(h);
    }
    zoldbClose(db);
}

// A header check for zoldbAdd that refuses whatever it is given. The message is allocated with
// zolStrdup and passed out through msg, so releasing it is up to the receiver.
zolRC refuseAll(zolts, const void *, size_t, char **msg) {
    *msg = zolStrdup("refused\n");
    return ZOLRC_FAIL;
}

TEST_F(Records, RefusedHeaderIsStoredNowhere) {
    zoldb db = open();
    Header h = makeHeader({"bad", "1", "1", {"/usr/bin/bad"}});
    Messages m;
    int dummy = 0;
    // The transaction is a mere non-null pointer to an int. This works as long as nothing on the
    // way to refuseAll reads through it; refuseAll itself ignores it.
    EXPECT_NE(zoldbAdd(db, 0, h, reinterpret_cast<zolts>(&dummy), refuseAll), 0);
    EXPECT_NE(m.text().find("error: zoldbAdd: skipping h#       1 refused"), std::string::npos) << m.text();
    // Both a name and a file entry are looked up, since a refusal that came after some indexes
    // were written would leave one of them behind.
    EXPECT_EQ(items(db, ZOLTAG_NAME, "bad"), "<none>");
    EXPECT_EQ(items(db, ZOLTAG_BASENAMES, "bad"), "<none>");
    headerFree(h);
    zoldbClose(db);
}

TEST_F(Records, FilesPassTheLibraryTools) {
    if (kTestDbapi != ZOLDB_API_BDB)
        GTEST_SKIP() << "Berkeley DB's own tools";
    zoldb db = open();
    // Numbering starts at 1, so pkg0 is record 1 and pkg4 is record 5, the one removed below. The
    // shared README gives one key with many items.
    for (int i = 0; i < 20; i++) {
        Pkg p{"pkg" + std::to_string(i)};
        p.files = {"/usr/bin/tool" + std::to_string(i), "/usr/share/doc/README"};
        add(db, p);
    }
    zoldbRemove(db, 0, 5); // pkg4
    // The database has to be closed before the outside tools run, so that they find complete files
    // and no open environment.
    ASSERT_EQ(zoldbClose(db), 0);
    // The environment went with the last user.
    struct stat st;
    EXPECT_NE(stat((dbdir() + "/__db.001").c_str(), &st), 0);
    for (const char *f : {"Packages", "Name", "Basenames", "Dirnames", "Group"}) {
        int status = 0;
        std::string out = run("db5.3_verify -q '" + dbdir() + "/" + f + "'", &status);
        EXPECT_EQ(status, 0) << f << ": " << out;
    }
    int status = 0;
    std::string dump = run("db5.3_dump -p '" + dbdir() + "/Name'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(dump.find(" pkg19"), std::string::npos) << dump;
    // The newline ties the match to the end of the key, so that a longer name starting with pkg4
    // would not count.
    EXPECT_EQ(dump.find(" pkg4\n"), std::string::npos) << dump;
    EXPECT_EQ(zoldbVerify(root.c_str()), 0);
}

TEST_F(Records, PublicKeysAreIndexedByTheFirstHalfOfTheirKeyId) {
    // A small version 4 RSA key packet.
    const unsigned char pkt[] = {0x99, 0x00, 0x15, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x40,
                                 0xc1, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x00, 0x11,
                                 0x01, 0x00, 0x01};
    char *b64 = b64Encode(pkt, sizeof(pkt), 0);
    uint8_t keyid[8];
    ASSERT_GT(pgpExtractPubkeyFingerprint(b64, keyid), 0);
    zoldb db = open();
    Pkg p{"gpg-pubkey"};
    p.extra = {std::string("[266,\"STRING_ARRAY\",[\"") + b64 + "\",\"bm90IGEga2V5\"]]"};
    zolFree(b64);
    ASSERT_EQ(add(db, p), 1u);
    // The same eight bytes are tried at two lengths: four find the entry and eight do not, so the
    // stored key is exactly the first four bytes.
    EXPECT_EQ(items(db, ZOLTAG_PUBKEYS, keyid, 4), "1:0");
    EXPECT_EQ(items(db, ZOLTAG_PUBKEYS, keyid, 8), "<none>");
    zoldbClose(db);
}

} // namespace
