// The tag-data container: iteration, element getters, constructors with
// their type checks, retagging and deep copies.
#include <gtest/gtest.h>

#include "core/argv.h"
#include "core/zolmem.h"
#include "lib/zoltd.h"

namespace {

// Gives each test a container in its reset state; a bare local zoltd_s would hold indeterminate
// fields.
zoltd_s reset() {
    zoltd_s td;
    zoltdReset(&td);
    return td;
}

TEST(Zoltd, IterationVisitsEveryElementOnce) {
    uint32_t vals[] = {10, 20, 30};
    zoltd_s td = reset();
    ASSERT_EQ(zoltdFromUint32(&td, ZOLTAG_FILESIZES, vals, 3), 1);
    // Reading before the first step doesn't move the index, so the walk below still begins with
    // 10.
    EXPECT_EQ(*zoltdGetUint32(&td), 10u); // index -1 reads element 0
    std::vector<uint32_t> seen;
    zoltdInit(&td);
    while (const uint32_t *v = zoltdNextUint32(&td))
        seen.push_back(*v);
    EXPECT_EQ(seen, (std::vector<uint32_t>{10, 20, 30}));
    // Running off the end puts the index back to -1, so the container is ready for another walk.
    EXPECT_EQ(zoltdGetIndex(&td), -1);
    EXPECT_EQ(zoltdSetIndex(&td, 2), 2);
    EXPECT_EQ(zoltdGetNumber(&td), 30u);
    // With three elements the valid indexes are 0 to 2. A refused index returns -1 and leaves the
    // current one alone, as the last check shows with 2.
    EXPECT_EQ(zoltdSetIndex(&td, 3), -1);
    EXPECT_EQ(zoltdSetIndex(&td, -1), -1);
    EXPECT_EQ(zoltdGetIndex(&td), 2);
}

// The 20 bytes form a single element, so zoltdCount is 1 and iteration stops after index 0. Code
// that walks the bytes must not rely on zoltdNext.
TEST(Zoltd, BinaryDataIsOneValue) {
    uint8_t bytes[20] = {};
    zoltd_s td = reset();
    ASSERT_EQ(zoltdFromUint8(&td, ZOLTAG_SIGMD5, bytes, 20), 1);
    EXPECT_EQ(td.type, ZOLTYPE_BIN);
    EXPECT_EQ(zoltdCount(&td), 1u);
    EXPECT_EQ(zoltdNext(&td), 0);
    EXPECT_EQ(zoltdNext(&td), -1);
}

// A getter of the wrong type gives a null pointer, but zoltdGetNumber gives 0, which can't be told
// apart from a stored zero. Callers that care have to look at the type first.
TEST(Zoltd, GettersAnswerOnlyTheirType) {
    const char *text = "hello";
    zoltd_s td = reset();
    ASSERT_EQ(zoltdFromString(&td, ZOLTAG_NAME, text), 1);
    td.ix = 5; // a string is itself whatever the index
    EXPECT_STREQ(zoltdGetString(&td), "hello");
    EXPECT_EQ(zoltdGetUint32(&td), nullptr);
    EXPECT_EQ(zoltdGetNumber(&td), 0u);

    uint32_t v = 7;
    ASSERT_EQ(zoltdFromUint32(&td, ZOLTAG_SIZE, &v, 1), 1);
    EXPECT_EQ(zoltdGetString(&td), nullptr);
    EXPECT_EQ(zoltdGetUint16(&td), nullptr);
    EXPECT_EQ(zoltdGetNumber(&td), 7u);
    // An index past the data reads nothing.
    td.ix = 1;
    EXPECT_EQ(zoltdGetUint32(&td), nullptr);

    // All bits set shows that the value widens as unsigned: it reads 65535, not -1.
    uint16_t modes[] = {0xffff};
    ASSERT_EQ(zoltdFromUint16(&td, ZOLTAG_FILEMODES, modes, 1), 1);
    EXPECT_EQ(zoltdGetNumber(&td), 0xffffu);
    // This value needs 41 bits, so a getter that passed through 32 bits would return 0.
    uint64_t big[] = {1ull << 40};
    ASSERT_EQ(zoltdFromUint64(&td, ZOLTAG_LONGFILESIZES, big, 1), 1);
    EXPECT_EQ(zoltdGetNumber(&td), 1ull << 40);
}

// The tag decides what is accepted: its table type must suit the constructor, and a scalar tag
// takes only one element. The same two numbers are refused for ZOLTAG_SIZE and accepted for
// ZOLTAG_FILESIZES.
TEST(Zoltd, ConstructorsCheckTheTagsTableType) {
    uint32_t two[] = {1, 2};
    uint8_t bytes[] = {1, 2};
    uint16_t shorts[] = {1};
    uint64_t longs[] = {1};
    const char *strs[] = {"a", "b"};
    zoltd_s td = reset();
    // The initialisers run in the order listed and all use the same td, so each row keeps only the
    // return value; td itself is overwritten along the way.
    const struct {
        const char *what;
        int got, want;
    } cases[] = {
        {"INT32 scalar, count 2", zoltdFromUint32(&td, ZOLTAG_SIZE, two, 2), 0},
        {"INT32 array, count 2", zoltdFromUint32(&td, ZOLTAG_FILESIZES, two, 2), 1},
        {"INT32 array, count 0", zoltdFromUint32(&td, ZOLTAG_FILESIZES, two, 0), 0},
        {"INT32 into a STRING tag", zoltdFromUint32(&td, ZOLTAG_NAME, two, 1), 0},
        {"INT16 array", zoltdFromUint16(&td, ZOLTAG_FILEMODES, shorts, 1), 1},
        {"INT16 into INT32", zoltdFromUint16(&td, ZOLTAG_SIZE, shorts, 1), 0},
        {"INT64 scalar", zoltdFromUint64(&td, ZOLTAG_LONGSIZE, longs, 1), 1},
        {"CHAR array", zoltdFromUint8(&td, ZOLTAG_FILESTATES, bytes, 2), 1},
        {"bytes into INT32", zoltdFromUint8(&td, ZOLTAG_SIZE, bytes, 1), 0},
        {"string into STRING", zoltdFromString(&td, ZOLTAG_VERSION, "1"), 1},
        {"string into I18NSTRING", zoltdFromString(&td, ZOLTAG_SUMMARY, "a"), 0},
        {"string array", zoltdFromStringArray(&td, ZOLTAG_DIRNAMES, strs, 2), 1},
        {"string array into STRING", zoltdFromStringArray(&td, ZOLTAG_NAME, strs, 1), 0},
        {"unknown tag", zoltdFromUint32(&td, 424242, two, 1), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    zoltdFreeData(&td);
}

// An array tag needs an array even for one string, so the constructor wraps "a" in an array of one
// element. Freeing must release that array and leave the literal alone.
TEST(Zoltd, FromStringIntoAnArrayTagOwnsOnlyItsArray) {
    zoltd_s td = reset();
    ASSERT_EQ(zoltdFromString(&td, ZOLTAG_BASENAMES, "a"), 1);
    EXPECT_EQ(td.type, ZOLTYPE_STRING_ARRAY);
    EXPECT_EQ(td.count, 1u);
    EXPECT_STREQ(zoltdGetString(&td), "a");
    zoltdFreeData(&td); // the leak checker holds the rest
}

TEST(Zoltd, ArgvAndArgi) {
    ARGV_t argv = argvNew();
    argvAdd(&argv, "x");
    argvAdd(&argv, "y");
    ARGI_t argi = nullptr;
    argiAdd(&argi, -1, 5);
    zoltd_s td = reset();
    EXPECT_EQ(zoltdFromArgv(&td, ZOLTAG_BASENAMES, argv), 1);
    EXPECT_EQ(td.count, 2u);
    EXPECT_EQ(zoltdFromArgi(&td, ZOLTAG_DIRINDEXES, argi), 1);
    EXPECT_EQ(zoltdGetNumber(&td), 5u);
    // Refused although argi holds one element, whereas zoltdFromUint32 accepts a single value for
    // this tag. The number is read before this call because td is passed in again.
    EXPECT_EQ(zoltdFromArgi(&td, ZOLTAG_SIZE, argi), 0); // scalar tag
    ARGV_t empty = argvNew();
    // An empty list is refused in the same way as a count of 0, so a caller can't store an entry
    // without elements.
    EXPECT_EQ(zoltdFromArgv(&td, ZOLTAG_BASENAMES, empty), 0);
    argvFree(empty);
    argvFree(argv);
    argiFree(argi);
}

// A tag can be changed only to one whose type fits the data already there. VERSION is a string
// like NAME and is accepted; PROVIDENAME is a string array, so the call returns 0 and the old tag
// stays.
TEST(Zoltd, Retagging) {
    zoltd_s td = reset();
    ASSERT_EQ(zoltdFromString(&td, ZOLTAG_NAME, "x"), 1);
    EXPECT_EQ(zoltdSetTag(&td, ZOLTAG_VERSION), 1);
    EXPECT_EQ(td.tag, ZOLTAG_VERSION);
    EXPECT_EQ(zoltdSetTag(&td, ZOLTAG_PROVIDENAME), 0);
    EXPECT_EQ(td.tag, ZOLTAG_VERSION);
    zoltdReset(&td);
    // Setting the field directly leaves the type unset, so there is nothing to conflict with and
    // zoltdSetTag takes the type from the new tag.
    td.tag = ZOLTAG_NAME;
    EXPECT_EQ(zoltdSetTag(&td, ZOLTAG_PROVIDENAME), 1);
    EXPECT_EQ(td.type, ZOLTYPE_STRING_ARRAY);
    EXPECT_EQ(zoltdSetTag(&td, 424242), 0);
}

TEST(Zoltd, DupCopiesStringArraysDeeply) {
    const char *strs[] = {"one", "two"};
    zoltd_s td = reset();
    ASSERT_EQ(zoltdFromStringArray(&td, ZOLTAG_BASENAMES, strs, 2), 1);
    // Gives the source a flag that the copy must not inherit. The copy carries its own two flags,
    // for the array and for the strings in it.
    td.flags = ZOLTD_IMMUTABLE;
    zoltd copy = zoltdDup(&td);
    ASSERT_NE(copy, nullptr);
    // Duplicating must leave the source's iteration index as it was.
    EXPECT_EQ(zoltdGetIndex(&td), -1);
    EXPECT_EQ(copy->flags, ZOLTD_ALLOCED | ZOLTD_PTRALLOCED);
    EXPECT_EQ(copy->count, 2u);
    auto **c = static_cast<char **>(copy->data);
    EXPECT_STREQ(c[1], "two");
    EXPECT_NE(c[0], strs[0]);
    // zoltdFreeData comes first because it needs the container to find the strings and the array;
    // it hands the container back so that zoltdFree can release it.
    zoltdFree(zoltdFreeData(copy));

    uint32_t v = 1;
    ASSERT_EQ(zoltdFromUint32(&td, ZOLTAG_SIZE, &v, 1), 1);
    // Only string arrays are duplicated in this test; for a number the result is null, so callers
    // must check it before use.
    EXPECT_EQ(zoltdDup(&td), nullptr);

    zoltd fresh = zoltdNew();
    EXPECT_EQ(fresh->ix, -1);
    zoltdFree(fresh);
}

} // namespace
