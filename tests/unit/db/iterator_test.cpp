// Match iterators: sequential walks, record keys, names, labels, file
// owners, selectors, header checks, stale items and write-back.
#include "dbfixture.h"

#include <sys/stat.h>

#include <cstring>

#include "lib/zoldb_select.h"

using namespace dbtest;

namespace {

// The tests fill a database with small generated packages and compare what a match iterator
// returns with literal lists of names. Records are numbered from 1 in the order of the add calls,
// so a test can address a package by its position. A walk is started by key or over the whole
// package index, is narrowed or changed before its first step, and is then either handed to
// names() and not used again or stepped and freed by hand. putRaw and deleteRaw work on the
// package index alone, which is how records that disagree with the other indexes come about.
class Iterators : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        db = open();
        // A fatal failure in SetUp keeps the test body from running, so the tests use db without
        // checking it again.
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override {
        zoldbClose(db);
        DbTest::TearDown();
    }
    // Puts raw bytes under a record number of the package index.
    void putRaw(uint32_t hdrNum, const std::string &bytes) {
        dbiIndex dbi = dbiOpen(db, ZOLDBI_PACKAGES, 0);
        zolDBT key{&hdrNum, 4, 0};
        // The length comes from the string's size, not from a terminator, so bytes that begin with
        // zeros and an empty record both reach the index as given.
        zolDBT data{const_cast<char *>(bytes.data()), static_cast<uint32_t>(bytes.size()), 0};
        ASSERT_EQ(dbiPut(dbi, nullptr, &key, &data, 0), 0);
    }
    // Removes the package record and nothing else: the name index still lists the number, unlike
    // after zoldbRemove.
    void deleteRaw(uint32_t hdrNum) {
        dbiIndex dbi = dbiOpen(db, ZOLDBI_PACKAGES, 0);
        zolDBT key{&hdrNum, 4, 0};
        ASSERT_EQ(dbiDel(dbi, nullptr, &key, nullptr, 0), 0);
    }
    std::vector<std::string> withSelectors(zolTagVal tag, const char *key,
                                           std::vector<std::tuple<zolTagVal, int, const char *>> sels) {
        zoldbMatchIterator mi = zoldbInitIterator(db, tag, key, 0);
        // No iterator counts as an empty result, so a caller cannot tell a key without matches
        // from a walk whose selectors dropped everything.
        if (!mi)
            return {};
        // The selectors have to be in place before names() takes the first step. A refused one
        // fails the test but does not stop the walk.
        for (auto &[t, mode, pat] : sels)
            EXPECT_EQ(zoldbSetIteratorSelector(mi, t, mode, pat), 0) << pat;
        return names(mi);
    }
    zoldb db = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(Iterators, SequentialWalkReturnsEveryHeaderButNeverRecordZero) {
    for (const char *n : {"a", "b", "c", "d"})
        add(db, {n});
    // Record 0 holds no header; returning it would add a fifth entry. The names are sorted because
    // this test makes no claim about order.
    Names got = names(zoldbInitIterator(db, ZOLDBI_PACKAGES, nullptr, 0));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Names{"a", "b", "c", "d"}));
}

TEST_F(Iterators, WritingDuringAWalkNeitherWaitsNorConfusesIt) {
    for (const char *n : {"a", "b", "c", "d"})
        add(db, {n});
    alarm(60); // a wait on this process's own lock would hang here
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_PACKAGES, nullptr, 0);
    Names got;
    while (Header h = zoldbNextIterator(mi)) {
        got.push_back(headerGetString(h, ZOLTAG_NAME));
        // Both changes happen with the walk under way at record 1: record 3 ("c") is still ahead
        // of it, and "e" gets number 5, after the last record.
        if (got.size() == 1) {
            EXPECT_EQ(zoldbRemove(db, 0, 3), 0);
            EXPECT_EQ(add(db, {"e"}), 5u);
        }
    }
    zoldbFreeIterator(mi);
    // Cancelled, because a pending alarm would end the whole test process during some later test.
    alarm(0);
    // In record order; the removed record is skipped, the new one is not
    // in a walk that started before it.
    EXPECT_EQ(got, (Names{"a", "b", "d"}));
}

TEST_F(Iterators, RecordNumberKeyReturnsThatHeaderOnce) {
    for (int i = 0; i < 8; i++)
        add(db, {"p" + std::to_string(i)});
    // "p0" is record 1, so record 7 is "p6". Number 70 lies past the eight records and gives an
    // empty result.
    uint32_t seven = 7, missing = 70;
    EXPECT_EQ(names(zoldbInitIterator(db, ZOLDBI_PACKAGES, &seven, 4)), (Names{"p6"}));
    EXPECT_EQ(names(zoldbInitIterator(db, ZOLDBI_PACKAGES, &missing, 4)), Names{});
    // A key of another length is no record number.
    EXPECT_EQ(zoldbInitIterator(db, ZOLDBI_PACKAGES, "7", 1), nullptr);
}

TEST_F(Iterators, NamesVersionsAndLabels) {
    add(db, {"foo", "1.2", "1"});
    add(db, {"foo", "2.0", "2"});
    add(db, {"foo-bar", "1.0", "1"});
    // This name ends like a version, so the label "foo-bar-1.0" fits both this package and version
    // 1.0 of "foo-bar".
    add(db, {"foo-bar-1.0", "9", "9"});
    EXPECT_EQ(find(db, ZOLTAG_NAME, "foo").size(), 2u);
    EXPECT_EQ(zoldbCountPackages(db, "foo"), 2);
    EXPECT_EQ(find(db, ZOLTAG_NAME, "nothing"), Names{});
    // The default mode turns "1.*" into ^1\..*$, which keeps version 1.2 and drops 2.0.
    EXPECT_EQ(withSelectors(ZOLTAG_NAME, "foo", {{ZOLTAG_VERSION, ZOLDB_MATCH_DEFAULT, "1.*"}}),
              (Names{"foo"}));

    // A label may be a name, name-version or name-version-release. A package whose name is the
    // whole label wins, so "foo-bar-1.0" does not return "foo-bar". "foo-bar-1.0-1" has no such
    // package and is split into "foo-bar", 1.0 and 1, while "foo-2.0-1" fails because that version
    // has release 2.
    struct Case {
        const char *label;
        Names want;
    } cases[] = {
        {"foo-2.0-2", {"foo"}},     {"foo-1.2", {"foo"}},       {"foo-2.0-1", {}},
        {"foo-bar", {"foo-bar"}},   {"foo-bar-1.0", {"foo-bar-1.0"}},
        {"foo-bar-1.0-1", {"foo-bar"}}, {"foo-bar-9-9", {}},    {"", {}},
        {"foo-bar-1.0-9-9", {"foo-bar-1.0"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(find(db, ZOLDBI_LABEL, c.label), c.want) << c.label;
    // Which foo: the version check is anchored.
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_LABEL, "foo-2.0", 0);
    ASSERT_NE(mi, nullptr);
    Header h = zoldbNextIterator(mi);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(headerGetString(h, ZOLTAG_VERSION), "2.0");
    EXPECT_EQ(zoldbNextIterator(mi), nullptr);
    zoldbFreeIterator(mi);
}

TEST(Selectors, DefaultPatternsBecomeAnchoredExpressions) {
    // Dots and pluses are escaped, a star becomes ".*", and anchors are added where they are
    // absent. An existing backslash escape is kept. Bracket contents stay untouched: in "[]*]y"
    // the first ] is a member of the set, so the star is still inside it. The empty pattern gets
    // no closing "$".
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a.b*", "^a\\.b.*$"}, {"^foo$", "^foo$"}, {"[.]x", "^[.]x$"}, {"a+b", "^a\\+b$"},
        {"\\.x", "^\\.x$"},    {"[]*]y", "^[]*]y$"}, {"", "^"},        {"x$", "^x$"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mireDefaultPattern(c.in), c.out) << c.in;
}

TEST_F(Iterators, SelectorsOfEveryKindWithNegation) {
    // The one package with an extra tag entry, and the one that the epoch case below leaves out.
    add(db, {"foo", "1.0", "1", {"/usr/bin/foo"}, {"[1003,\"INT32\",2]"}});
    add(db, {"foobar", "1.5", "1", {"/usr/lib/libfoobar.so"}});
    add(db, {"bar", "2.0", "1", {"/usr/bin/bar"}});
    using S = std::vector<std::tuple<zolTagVal, int, const char *>>;
    struct Case {
        S sels;
        Names want;
    } cases[] = {
        {{{ZOLTAG_NAME, ZOLDB_MATCH_DEFAULT, "foo*"}}, {"foo", "foobar"}},
        {{{ZOLTAG_NAME, ZOLDB_MATCH_DEFAULT, "!foo"}}, {"foobar", "bar"}},
        {{{ZOLTAG_NAME, ZOLDB_MATCH_STRCMP, "foo"}}, {"foo"}},
        {{{ZOLTAG_NAME, ZOLDB_MATCH_STRCMP, "!foo"}}, {"foobar", "bar"}},
        {{{ZOLTAG_NAME, ZOLDB_MATCH_REGEX, "ba"}}, {"foobar", "bar"}},
        {{{ZOLTAG_NAME, ZOLDB_MATCH_REGEX, "!^f"}}, {"bar"}},
        {{{ZOLTAG_BASENAMES, ZOLDB_MATCH_DEFAULT, "lib*.so"}}, {"foobar"}},
        {{{ZOLTAG_DIRNAMES, ZOLDB_MATCH_GLOB, "/usr/*/"}}, {"foo", "foobar", "bar"}},
        {{{ZOLTAG_DIRNAMES, ZOLDB_MATCH_GLOB, "/usr*"}}, {}},
        // No epoch counts as 0.
        {{{ZOLTAG_EPOCH, ZOLDB_MATCH_DEFAULT, "0"}}, {"foobar", "bar"}},
        // One tag: or; two tags: and.
        {{{ZOLTAG_NAME, ZOLDB_MATCH_STRCMP, "foo"}, {ZOLTAG_NAME, ZOLDB_MATCH_STRCMP, "bar"}},
         {"foo", "bar"}},
        {{{ZOLTAG_NAME, ZOLDB_MATCH_DEFAULT, "foo*"}, {ZOLTAG_VERSION, ZOLDB_MATCH_DEFAULT, "1.5"}},
         {"foobar"}},
        // A tag the headers lack.
        {{{ZOLTAG_GROUP + 10000, ZOLDB_MATCH_STRCMP, "x"}}, {}},
    };
    for (const Case &c : cases) {
        Names got = withSelectors(ZOLDBI_PACKAGES, nullptr, c.sels);
        Names want = c.want;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << std::get<2>(c.sels[0]);
    }
    Messages m;
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_PACKAGES, nullptr, 0);
    EXPECT_NE(zoldbSetIteratorSelector(mi, ZOLTAG_NAME, ZOLDB_MATCH_REGEX, "(["), 0);
    EXPECT_NE(m.text().find("error: ([: regcomp failed: "), std::string::npos) << m.text();
    // Expressions whose repetitions would make the compiler exhaust memory.
    for (const char *big : {"ab++++++++++++++++++++++++", "(x{300}){300}", "a{99999}{2}"}) {
        // Cleared so that each pattern is judged by its own message. Nested counts multiply: 300
        // times 300 asks for 90000 copies of x.
        m.clear();
        EXPECT_NE(zoldbSetIteratorSelector(mi, ZOLTAG_NAME, ZOLDB_MATCH_REGEX, big), 0) << big;
        EXPECT_NE(m.text().find(": regcomp failed: Regular expression too big"), std::string::npos);
    }
    // Small counts are still accepted, so it is the resulting size that is limited, not the use of
    // repetition.
    EXPECT_EQ(zoldbSetIteratorSelector(mi, ZOLTAG_NAME, ZOLDB_MATCH_REGEX, "^(lib)?x{1,3}[+]+$"), 0);
    EXPECT_EQ(zoldbSetIteratorSelector(mi, ZOLTAG_NAME, ZOLDB_MATCH_REGEX, nullptr), 0);
    EXPECT_EQ(names(mi).size(), 0u); // the last selector matches none of them
}

TEST_F(Iterators, FileOwnersThroughSymbolicallyLinkedDirectories) {
    std::string real = root + "/opt/real/bin";
    // The link target is relative, so root/opt/link leads to root/opt/real beside it. Of the two
    // file names only "tool" is created; "other" is found below without existing on disk.
    ASSERT_EQ(run("mkdir -p '" + real + "' && ln -s real '" + root + "/opt/link' && touch '" + real + "/tool'"), "");
    add(db, {"owner", "1", "1", {root + "/opt/link/bin/tool", root + "/opt/link/bin/other"}});
    add(db, {"elsewhere", "1", "1", {root + "/srv/bin/tool"}});
    EXPECT_EQ(find(db, ZOLTAG_BASENAMES, root + "/opt/real/bin/tool"), (Names{"owner"}));
    EXPECT_EQ(find(db, ZOLTAG_BASENAMES, root + "/opt/link/bin/tool"), (Names{"owner"}));
    EXPECT_EQ(find(db, ZOLTAG_BASENAMES, root + "/opt/real/bin/../bin/other"), (Names{"owner"}));
    // A directory that does not exist is compared by its spelling.
    EXPECT_EQ(find(db, ZOLTAG_BASENAMES, root + "/srv/bin/tool"), (Names{"elsewhere"}));
    EXPECT_EQ(find(db, ZOLTAG_BASENAMES, root + "/srv/sbin/tool"), Names{});
    // A bare file name finds no owner, although two packages hold a file with that base name.
    EXPECT_EQ(find(db, ZOLTAG_BASENAMES, "tool"), Names{});
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLTAG_BASENAMES, (root + "/opt/real/bin/other").c_str(), 0);
    ASSERT_NE(mi, nullptr);
    ASSERT_NE(zoldbNextIterator(mi), nullptr);
    // The number is the position in the package's file list, counted from 0: "tool" is 0 and
    // "other" is 1. It belongs to the current match, so a step has to come first.
    EXPECT_EQ(zoldbGetIteratorFileNum(mi), 1);
    EXPECT_EQ(zoldbGetIteratorCount(mi), 1);
    zoldbFreeIterator(mi);
}

// Counts the calls of checkNamed. It outlives a walk, so it is set to 0 before each one that is
// measured.
int checks = 0;
// The ts argument is no transaction set here but a C string cast to that type: the name to refuse.
// A blob that does not load, or has no name, passes. The message is set only on refusal and is a
// heap copy.
zolRC checkNamed(zolts ts, const void *blob, size_t len, char **msg) {
    checks++;
    Header h = headerCopyLoad(blob, len);
    const char *n = h ? headerGetString(h, ZOLTAG_NAME) : nullptr;
    bool bad = n && std::strcmp(n, reinterpret_cast<const char *>(ts)) == 0;
    // Freed only after the comparison, since the name may point into the header.
    headerFree(h);
    if (bad)
        *msg = zolStrdup("bad header\n");
    return bad ? ZOLRC_FAIL : ZOLRC_OK;
}

TEST_F(Iterators, HeaderCheckRefusesAndRemembersWhatPassed) {
    add(db, {"good"});
    add(db, {"evil"});
    char refused[] = "evil";
    // Each call makes a new iterator on the same database handle, so what the second walk
    // remembers cannot have been kept in the iterator.
    auto walk = [&] {
        zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_PACKAGES, nullptr, 0);
        zoldbSetHeaderCheck(mi, reinterpret_cast<zolts>(refused), checkNamed);
        return names(mi);
    };
    Messages m;
    checks = 0;
    EXPECT_EQ(walk(), (Names{"good"}));
    EXPECT_EQ(checks, 2);
    // The record number is padded to eight columns, hence seven spaces before the 2.
    EXPECT_NE(m.text().find("error: zoldbNextIterator: skipping h#       2 bad header"), std::string::npos)
        << m.text();
    checks = 0;
    EXPECT_EQ(walk(), (Names{"good"}));
    EXPECT_EQ(checks, 1); // only the refused one again
}

TEST_F(Iterators, StaleAndDamagedRecordsAreSkipped) {
    // Versions run from 1 to 5 like the record numbers, so the versions that come back tell which
    // records survived.
    add(db, {"same", "1", "1"});
    add(db, {"same", "2", "1"});
    add(db, {"same", "3", "1"});
    add(db, {"same", "4", "1"});
    add(db, {"same", "5", "1"});
    deleteRaw(2); // as a crash between the writes would leave it
    // The length must be given, because the text starts with zero bytes: four bytes and the seven
    // letters of "garbage" make 11.
    putRaw(3, std::string("\x00\x00\x00\x01garbage", 11));
    // A record that exists with no bytes is reported as damaged, the same as one with unreadable
    // contents.
    putRaw(4, "");
    Messages m;
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLTAG_NAME, "same", 0);
    std::vector<std::string> versions;
    while (Header h = zoldbNextIterator(mi))
        versions.push_back(headerGetString(h, ZOLTAG_VERSION));
    zoldbFreeIterator(mi);
    EXPECT_EQ(versions, (std::vector<std::string>{"1", "5"}));
    EXPECT_NE(m.text().find("error: zoldb: damaged header #3 retrieved -- skipping."), std::string::npos);
    EXPECT_NE(m.text().find("error: zoldb: damaged header #4 retrieved -- skipping."), std::string::npos);
    EXPECT_EQ(names(zoldbInitIterator(db, ZOLDBI_PACKAGES, nullptr, 0)).size(), 2u);
}

TEST_F(Iterators, WriteBackGoesToTheRecordItWasReadFrom) {
    add(db, {"first"});
    add(db, {"second"});
    add(db, {"third"});
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLTAG_NAME, "first", 0);
    ASSERT_NE(mi, nullptr);
    // Adds the matches of further keys to the same iterator, giving one item per name and three in
    // all.
    zoldbExtendIterator(mi, "second", 0);
    zoldbExtendIterator(mi, "third", 0);
    EXPECT_EQ(zoldbGetIteratorCount(mi), 3);
    EXPECT_EQ(zoldbSetIteratorRewrite(mi, 1), 0);
    // Only "first" and "third" pass; the modified "first" must not be
    // stored under "second", which is read and dropped in between.
    zoldbSetIteratorSelector(mi, ZOLTAG_NAME, ZOLDB_MATCH_DEFAULT, "!second");
    Header h = zoldbNextIterator(mi);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zoldbGetIteratorOffset(mi), 1u);
    headerPutString(h, ZOLTAG_VENDOR, "edited");
    // The flag applies to the header last returned, so it is set after the edit and before the
    // next step.
    EXPECT_EQ(zoldbSetIteratorModified(mi, 1), 0);
    h = zoldbNextIterator(mi);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(headerGetString(h, ZOLTAG_NAME), "third");
    EXPECT_EQ(zoldbNextIterator(mi), nullptr);
    zoldbFreeIterator(mi);

    // Fresh reads by number show what was stored: record 1 has the vendor, record 2 does not.
    for (uint32_t n : {1u, 2u}) {
        zoldbMatchIterator one = zoldbInitIterator(db, ZOLDBI_PACKAGES, &n, 4);
        Header got = zoldbNextIterator(one);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(headerGetString(got, ZOLTAG_VENDOR) != nullptr, n == 1) << n;
        EXPECT_EQ(headerGetInstance(got), n);
        zoldbFreeIterator(one);
    }
}

TEST_F(Iterators, AppendPruneAndSort) {
    for (int i = 0; i < 5; i++)
        add(db, {"n" + std::to_string(i)});
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_PACKAGES, nullptr, 0);
    // The walk covers just the appended numbers. Dropping 4 leaves 5, 3, 1, and sorting makes that
    // 1, 3, 5, which are "n0", "n2" and "n4".
    int nums[] = {5, 3, 1, 4};
    EXPECT_EQ(zoldbAppendIterator(mi, nums, 4), 0);
    // An empty list is answered with 1 and leaves the earlier items in place.
    EXPECT_EQ(zoldbAppendIterator(mi, nums, 0), 1);
    int gone[] = {4};
    EXPECT_EQ(zoldbPruneIterator(mi, gone, 1, 1), 0);
    EXPECT_EQ(zoldbSortIterator(mi), 0);
    EXPECT_EQ(names(mi), (Names{"n0", "n2", "n4"}));
}

} // namespace
