// String arrays, integer arrays, string buffers, string helpers, stopwatch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/argv.h"
#include "core/stringbuf.h"
#include "core/zolmem.h"
#include "core/zolstring.h"
#include "core/zolsw.h"

namespace {

// Covers the string and integer arrays, the growing text buffer, the string helpers and the
// stopwatch. String arrays end in a null pointer, which this helper relies on to copy one into a
// vector; a null array counts as empty. Arrays and buffers grow as they are appended to, so the
// add functions take the address of the caller's pointer and may change it. Strings returned by
// the join, append and format helpers belong to the caller, who releases them with zolFree.
std::vector<std::string> toVec(ARGV_const_t av) {
    std::vector<std::string> v;
    for (int i = 0; av && av[i]; i++)
        v.push_back(av[i]);
    return v;
}

TEST(Argv, SplitTable) {
    struct Case {
        const char *text;
        int flags;
        std::vector<std::string> want;
    } cases[] = {
        {"a,,b", 0, {"a", "", "b"}},
        {"a,,b", ARGV_SKIPEMPTY, {"a", "b"}},
        {"a,b,", 0, {"a", "b"}},
        {"a,b,", ARGV_SKIPEMPTY, {"a", "b"}},
        {",a", 0, {"", "a"}},
        {",a", ARGV_SKIPEMPTY, {"a"}},
        {"", 0, {}},
        {"a b\tc", 0, {"a", "b", "c"}},
    };
    for (const Case &c : cases) {
        // Any one of the three characters separates. Without the flag, empty fields at the start
        // and in the middle are kept, but a separator at the end adds none: "a,b," gives two
        // fields and ",a" gives two, the first empty.
        ARGV_t av = argvSplitString(c.text, ", \t", c.flags);
        EXPECT_EQ(toVec(av), c.want) << "'" << c.text << "' flags " << c.flags;
        argvFree(av);
    }
}

TEST(Argv, AddJoinSortSearch) {
    ARGV_t av = nullptr;
    EXPECT_EQ(argvAdd(nullptr, "x"), -1);
    EXPECT_EQ(argvJoin(av, ","), nullptr);
    argvAdd(&av, "pear");
    char *one = argvJoin(av, ",");
    EXPECT_STREQ(one, "pear");
    zolFree(one);
    argvAddNum(&av, -42);
    argvAdd(&av, "apple");
    ARGV_t more = argvSplitString("fig kiwi", " ", 0);
    argvAppend(&av, more);
    // The appended strings are copies: the source array is freed here, and its words still show up
    // in the join below.
    argvFree(more);
    EXPECT_EQ(argvCount(av), 5);
    // A null comparison function selects plain string order, in which "-42" comes first because
    // '-' is below the letters. The searches below run on the array in this sorted state.
    argvSort(av, nullptr);
    char *joined = argvJoin(av, ",");
    EXPECT_STREQ(joined, "-42,apple,fig,kiwi,pear");
    zolFree(joined);
    ARGV_t hit = argvSearch(av, "kiwi", nullptr);
    ASSERT_NE(hit, nullptr);
    EXPECT_STREQ(*hit, "kiwi");
    EXPECT_EQ(argvSearch(av, "plum", nullptr), nullptr);
    EXPECT_EQ(argvSearch(nullptr, "plum", nullptr), nullptr);
    // A NULL array is the empty one: sorting it does nothing.
    EXPECT_EQ(argvSort(nullptr, nullptr), 0);
    argvFree(av);
}

TEST(Argv, ManyAppendsStayIntact) {
    ARGV_t av = argvNew();
    for (int i = 0; i < 20000; i++)
        argvAddNum(&av, i);
    ASSERT_EQ(argvCount(av), 20000);
    EXPECT_STREQ(av[19999], "19999");
    // The terminator must follow the last element after any number of reallocations.
    EXPECT_EQ(av[20000], nullptr);
    argvFree(av);
}

TEST(Argi, AddExtendsWithZeros) {
    ARGI_t ai = nullptr;
    EXPECT_EQ(argiAdd(nullptr, 0, 1), -1);
    EXPECT_EQ(argiData(ai), nullptr);
    // Index 5 in an empty array makes six elements, the first five zero. Further down, index -1
    // appends at the end and index 2 overwrites an existing element.
    argiAdd(&ai, 5, 9);
    ASSERT_EQ(argiCount(ai), 6);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(argiData(ai)[i], 0);
    EXPECT_EQ(argiData(ai)[5], 9);
    argiAdd(&ai, -1, 7);
    ASSERT_EQ(argiCount(ai), 7);
    EXPECT_EQ(argiData(ai)[6], 7);
    argiAdd(&ai, 2, 3);
    EXPECT_EQ(argiData(ai)[2], 3);
    EXPECT_EQ(argiFree(ai), nullptr);
}

TEST(StringBufTest, GrowthInSteps) {
    StringBuf sb = stringBufNew();
    EXPECT_EQ(sb->allocated, 1024);
    EXPECT_EQ(sb->free, 1024);
    // The last argument 1 adds a newline: 1022 + 1 bytes leave one of the 1024 free, which the
    // terminating NUL needs.
    stringBufAppend(sb, std::string(1022, 'a').c_str(), 1);
    EXPECT_EQ(sb->allocated, 1024);
    EXPECT_EQ(sb->free, 1);
    stringBufClear(sb);
    // One character more would use all 1024 bytes and leave no room for the NUL, so the buffer
    // grows by another 1024.
    stringBufAppend(sb, std::string(1023, 'a').c_str(), 1);
    EXPECT_EQ(sb->allocated, 2048);
    EXPECT_EQ(strlen(stringBufGet(sb)), 1024u);
    // The rule that ties the fields together: tail points at the end of the text, at the offset
    // allocated - free.
    EXPECT_EQ(sb->tail, sb->buf + sb->allocated - sb->free);
    stringBufFree(sb);
}

TEST(StringBufTest, LongTextsAndStrip) {
    StringBuf sb = stringBufNew();
    std::string want;
    for (int i = 0; i < 5000; i++) {
        stringBufAppend(sb, "line of text", 1);
        want += "line of text\n";
    }
    EXPECT_EQ(stringBufGet(sb), want);
    EXPECT_EQ(sb->allocated % 1024, 0);
    EXPECT_EQ(sb->tail, sb->buf + sb->allocated - sb->free);
    stringBufAppend(sb, " \t\r\v\f", 1);
    stringBufStripTrailingSpace(sb);
    // Stripping takes off the appended blanks with their newline and also the newline of the last
    // text line, so the expected text loses one character.
    want.pop_back();
    EXPECT_EQ(stringBufGet(sb), want);
    EXPECT_EQ(sb->tail, sb->buf + sb->allocated - sb->free);
    stringBufClear(sb);
    // On an empty buffer the backward scan has to stop at the start and not read before it.
    stringBufStripTrailingSpace(sb);
    EXPECT_STREQ(stringBufGet(sb), "");
    stringBufFree(sb);
}

TEST(Strings, CaseCompare) {
    EXPECT_EQ(zolStrCaseCmp("HeLLo", "hello"), 0);
    EXPECT_LT(zolStrCaseCmp("abc", "abd"), 0);
    EXPECT_NE(zolStrCaseCmp("\xc4", "\xe4"), 0); // only A-Z fold
    EXPECT_EQ(zolStrNCaseCmp("abcX", "ABCy", 3), 0);
    EXPECT_NE(zolStrNCaseCmp("abcX", "ABCy", 4), 0);
    EXPECT_EQ(zolStrNCaseCmp("a", "b", 0), 0);
    // Signed 8-bit difference: a high byte sorts before ASCII.
    EXPECT_LT(zolStrCaseCmp("\x80", "a"), 0);
}

TEST(Strings, CopyStripAppend) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(zolStrCopyBounded(buf, "hello", 0), 5u);
    EXPECT_EQ(buf[0], 'x');
    // The result is the full source length, not the number of bytes copied. With 4 bytes, "hel"
    // and a NUL are stored, and a result of 5 tells the caller that the text was cut.
    EXPECT_EQ(zolStrCopyBounded(buf, "hello", sizeof buf), 5u);
    EXPECT_STREQ(buf, "hel");

    char s1[] = "////";
    EXPECT_STREQ(zolStripTrailingChar(s1, '/'), "");
    char s2[] = "a/b";
    EXPECT_STREQ(zolStripTrailingChar(s2, '/'), "a/b");

    char *s = nullptr;
    zolStrAppend(&s, "ab");
    // A null suffix leaves the string as it is.
    zolStrAppend(&s, nullptr);
    zolStrAppend(&s, "cd");
    EXPECT_STREQ(s, "abcd");
    // The null ends the argument list and can't be left out, since a variadic function has no
    // other way to find the end.
    zolStrAppendMany(&s, "e", "f", "g", nullptr);
    EXPECT_STREQ(s, "abcdefg");
    EXPECT_EQ(zolStrAppendMany(&s, nullptr, nullptr), s);
    zolFree(s);
    // Without a destination the joined text comes back as a new string.
    char *n = zolStrAppendMany(nullptr, "x", "y", nullptr);
    EXPECT_STREQ(n, "xy");
    zolFree(n);

    char *f = nullptr;
    EXPECT_EQ(zolAsprintf(&f, "%s-%d", "v", 12), 4);
    EXPECT_STREQ(f, "v-12");
    zolFree(f);
    EXPECT_EQ(zolAsprintf(nullptr, "x"), -1);
}

TEST(Stopwatch, EnterExitAndArithmetic) {
    zolop_s op{};
    EXPECT_EQ(zolswEnter(nullptr, 0), 0);
    EXPECT_EQ(zolswExit(nullptr, 0), 0u);
    zolswEnter(&op, 0);
    zolswExit(&op, 100);
    zolswEnter(&op, 0);
    zolswExit(&op, 50);
    // Each enter and exit pair adds one to the count, and the bytes given to the exits add up: 100
    // + 50.
    EXPECT_EQ(op.count, 2);
    EXPECT_EQ(op.bytes, 150);
    // Bytes past 2 GiB do not wrap.
    zolswEnter(&op, 0);
    zolswExit(&op, int64_t(3) << 30);
    EXPECT_EQ(op.bytes, 150 + (int64_t(3) << 30));
    // Entering with -1 resets the totals instead of adding to them.
    zolswEnter(&op, -1);
    EXPECT_EQ(op.bytes, 0);
    zolop_s sum{};
    // Set by hand because the measured time varies from run to run; two additions then give
    // exactly 20, and the subtraction returns the remaining 10.
    op.usecs = 10;
    zolswAdd(&sum, &op);
    zolswAdd(&sum, &op);
    EXPECT_EQ(sum.usecs, 20u);
    EXPECT_EQ(zolswSub(&sum, &op), 10u);
    EXPECT_EQ(zolswAdd(nullptr, &op), 0u);
}

TEST(Stopwatch, DiffBorrowsAndSmallDiffsAreUnreduced) {
    zolswInit();
    // From 10.999999 to 11.000001 seconds is 2 microseconds. The end has the smaller microsecond
    // part, so a second has to be borrowed.
    zolsw_s b{10, 999999}, e{11, 1};
    uint64_t d = zolswDiff(&e, &b);
    EXPECT_LE(d, 2u);
    EXPECT_EQ(zolswDiff(nullptr, &b), 0u);
    zolsw_s e2{12, 0};
    zolsw_s b2{10, 0};
    // Of the 2000000 microseconds between the two, up to 100000 may be missing, so the check
    // doesn't depend on the exact result.
    EXPECT_GE(zolswDiff(&e2, &b2), 1900000u);
    // Past 2^32 microseconds (about 71 minutes) the difference does not wrap.
    zolsw_s b3{1000, 0}, e3{1000 + 3 * 3600, 0};
    // Three hours are 10.8 billion microseconds; cut to 32 bits that would be about 2.2 billion,
    // far below this bound.
    EXPECT_GE(zolswDiff(&e3, &b3), uint64_t(3 * 3600 - 1) * 1000000);
}

} // namespace
