// Index sets and the stored values of index keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/zolmem.h"
#include "lib/zoldb_internal.h"

namespace {

// Renders a set as "record:element" pairs in their stored order, so that one string comparison
// checks both numbers and their sequence. The tests build sets by appending and pruning, or decode
// them from raw index values and encode them again. The last test checks how index keys are worded
// in messages.
std::string show(dbiIndexSet set) {
    std::string out;
    for (unsigned i = 0; i < dbiSetCount(set); i++)
        out += (i ? " " : "") + std::to_string(dbiSetRecordNumber(set, i)) + ":" +
               std::to_string(dbiSetElementIndex(set, i));
    return out;
}

TEST(IndexSets, AppendPruneKeepOrder) {
    dbiIndexSet set = dbiCreateSet();
    dbiIndexItem items[] = {{3, 0}, {1, 2}, {3, 1}, {2, 0}};
    EXPECT_EQ(dbiAppendToSet(nullptr, items, 1, 8, 0), 1);
    // Adding no items returns 1, as a null set does, which tells it apart from the 0 of a real
    // append.
    EXPECT_EQ(dbiAppendToSet(set, items, 0, 8, 0), 1);
    EXPECT_EQ(dbiAppendToSet(set, items, 4, 8, 0), 0);
    EXPECT_EQ(show(set), "3:0 1:2 3:1 2:0");
    uint32_t gone[] = {3, 9};
    // Both items of record 3 go, whatever their element index. Record 9 is not in the set and is
    // passed over, so the same call made again finds nothing to remove and returns 1.
    EXPECT_EQ(dbiPruneSet(set, gone, 2, 4, 0), 0);
    EXPECT_EQ(show(set), "1:2 2:0");
    EXPECT_EQ(dbiPruneSet(set, gone, 2, 4, 0), 1);
    // Sorted appends keep equal record numbers in their order.
    dbiIndexItem more[] = {{1, 7}, {0, 0}};
    // The last argument asks for sorting. The set 1:2 2:0 with 1:7 and 0:0 added is ordered by
    // record number alone, and 1:2 stays before 1:7 because it was there first.
    EXPECT_EQ(dbiAppendToSet(set, more, 2, 8, 1), 0);
    EXPECT_EQ(show(set), "0:0 1:2 1:7 2:0");
    // Records of 4 bytes carry no element index.
    uint32_t nums[] = {5, 6};
    dbiAppendToSet(set, nums, 2, 4, 0);
    // The set held four items, so position 4 is the first of the new ones, record 5.
    EXPECT_EQ(dbiSetElementIndex(set, 4), 0u);
    // A position past the end reads as 0 instead of failing.
    EXPECT_EQ(dbiSetRecordNumber(set, 99), 0u);
    dbiFreeSet(set);
}

TEST(IndexSets, StoredValuesInBothWidthsAndByteOrders) {
    struct Case {
        int jlen, swapped;
        // Built with an explicit length, since a plain literal would stop at its first zero byte.
        // The unswapped cases list the low byte first and so expect a little-endian machine.
        std::string bytes, want;
    } cases[] = {
        {8, 0, std::string("\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\0", 16), "1:2 3:4"},
        {8, 1, std::string("\0\0\0\x01\0\0\0\x02", 8), "1:2"},
        {4, 0, std::string("\x07\0\0\0\x08\0\0\0", 8), "7:0 8:0"},
        // A short tail is no item.
        {8, 0, std::string("\x01\0\0\0\x02\0\0\0\x09", 9), "1:2"},
        {8, 0, std::string("\x01\0\0", 3), ""},
    };
    for (const Case &c : cases) {
        dbiIndex_s dbi{};
        dbi.dbi_jlen = c.jlen;
        dbi.dbi_byteswapped = c.swapped;
        zolDBT data{const_cast<char *>(c.bytes.data()), static_cast<uint32_t>(c.bytes.size()), 0};
        dbiIndexSet set = nullptr;
        ASSERT_EQ(dbiSetFromRecord(&dbi, &data, &set), 0);
        EXPECT_EQ(show(set), c.want);
        zolDBT back;
        ASSERT_EQ(dbiRecordFromSet(&dbi, &back, set), 0);
        // The part that holds whole items: 9 bytes of width 8 give 9 / 8 * 8 = 8, and 3 bytes give
        // 0. Writing the set back must yield just that part.
        size_t whole = c.bytes.size() / c.jlen * c.jlen;
        EXPECT_EQ(std::string(static_cast<char *>(back.data), back.size), c.bytes.substr(0, whole));
        // The encoded record is a new buffer that belongs to the caller.
        zolFree(back.data);
        dbiFreeSet(set);
    }
    dbiIndex_s dbi{};
    dbi.dbi_jlen = 8;
    dbi.dbi_byteswapped = 0;
    zolDBT none{};
    // Starts as a non-null value that must not be used, so the check below proves that an empty
    // record stores a null set.
    dbiIndexSet set = reinterpret_cast<dbiIndexSet>(1);
    EXPECT_EQ(dbiSetFromRecord(&dbi, &none, &set), 0);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(dbiSetFromRecord(nullptr, &none, &set), -1);
}

// Text keys are shown as they are, binary keys as hex with their length. Integer keys are shown as
// a number only when they are 4 bytes long: the 3-byte install time falls back to hex.
TEST(IndexKeys, MessagesShowBinaryAndIntegerKeysWithTheirLength) {
    dbiIndex_s dbi{};
    dbi.dbi_byteswapped = 0;
    struct Case {
        zolTagVal tag;
        std::string key, want;
    } cases[] = {
        {ZOLTAG_NAME, "bash", "bash"},
        {ZOLTAG_SIGMD5, std::string("\x00\xff\x10", 3), "00ff10 (3 bytes)"},
        {ZOLTAG_FILEDIGESTS, std::string("\xab\0", 2), "ab00 (2 bytes)"},
        {ZOLTAG_INSTALLTID, std::string("\x01\x00\x00\x00", 4), "1 (4 bytes)"},
        {ZOLDBI_PACKAGES, std::string("\x02\x00\x00\x00", 4), "2 (4 bytes)"},
        {ZOLTAG_INSTALLTID, std::string("\x01\x02\x03", 3), "010203 (3 bytes)"},
    };
    for (const Case &c : cases) {
        // One index object serves all cases, as its tag alone decides how the key is read.
        dbi.dbi_zoltag = c.tag;
        EXPECT_EQ(dbiKeyText(&dbi, c.key.data(), c.key.size()), c.want) << c.tag;
    }
    EXPECT_EQ(dbiKeyText(&dbi, nullptr, 0), "???");
}

} // namespace
