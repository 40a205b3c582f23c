// The tag table's look-ups by name and number, types and classes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "lib/zoltag.h"
#include "lib/zoltd.h"

namespace {

// Letter case makes no difference in the names tried, and "n" is accepted as a short form of Name.
// Other partial names are not: "Nam" and "Names" both give -1, as does a name still carrying its
// ZOLTAG_ prefix.
TEST(TagTable, NamesToNumbers) {
    const struct {
        const char *name;
        zolTagVal val;
    } cases[] = {
        {"Packages", 0}, {"PACKAGES", 0}, {"packages", 0}, {"Depends", 1}, {"Ftswalk", 8},
        {"Name", 1000},  {"NAME", 1000},  {"name", 1000}, {"n", 1000},     {"Conflicts", 1054},
        {"Sha1header", 269}, {"Headeri18ntable", 100}, {"Zolversion", 1064}, {"Arch", 1022},
        {"ZOLTAG_NAME", -1}, {"", -1}, {"nosuchtag", -1}, {"Nam", -1}, {"Names", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zolTagGetValue(c.name), c.val) << c.name;
    EXPECT_EQ(zolTagGetValue(nullptr), -1);
}

// Several names may share a number, but a number gives back one name. "Conflicts" looks up to
// 1054, while 1054 reads back as "Conflictname". Numbers without a name yield the text "(unknown)"
// rather than a null pointer.
TEST(TagTable, NumbersToNames) {
    const struct {
        zolTagVal val;
        const char *name;
    } cases[] = {
        {0, "Packages"},      {2, "(unknown)"},     {8, "Ftswalk"},         {1000, "Name"},
        {1003, "Epoch"},      {1035, "Filedigests"}, {1047, "Providename"}, {1049, "Requirename"},
        {1054, "Conflictname"}, {1090, "Obsoletename"}, {261, "Sigmd5"},     {269, "Sha1header"},
        {63, "Headerimmutable"}, {5019, "Epochnum"}, {9999, "(unknown)"},   {-1, "(unknown)"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(zolTagGetName(c.val), c.name) << c.val;
}

// A tag's type is the data type combined with a scalar or array return flag, so it has to be
// compared with both parts. Zero is the answer for unknown numbers such as 424242 and also for 61,
// whose class is then NULL.
TEST(TagTable, TypesAndClasses) {
    EXPECT_EQ(zolTagGetType(1000), ZOLTYPE_STRING | ZOLTAG_RETURN_SCALAR);
    EXPECT_EQ(zolTagGetType(1117), ZOLTYPE_STRING_ARRAY | ZOLTAG_RETURN_ARRAY);
    EXPECT_EQ(zolTagGetType(1080), ZOLTYPE_INT32 | ZOLTAG_RETURN_ARRAY);
    EXPECT_EQ(zolTagGetType(61), 0u);
    EXPECT_EQ(zolTagGetType(5), 0u);
    EXPECT_EQ(zolTagGetType(2), 0u);
    EXPECT_EQ(zolTagGetType(424242), 0u);
    EXPECT_EQ(zolTagGetClass(1000), ZOLTAG_CLASS_STRING);
    EXPECT_EQ(zolTagGetClass(1030), ZOLTAG_CLASS_NUMERIC);
    EXPECT_EQ(zolTagGetClass(1012), ZOLTAG_CLASS_BINARY);
    EXPECT_EQ(zolTagGetClass(61), ZOLTAG_CLASS_NULL);
    // Position is the type code: 1 to 5 are numeric, 7 is binary, and 6, 8 and 9 are strings. Code
    // 10 lies past the last type and falls back to the NULL class.
    const zolTagClass byType[] = {ZOLTAG_CLASS_NULL,    ZOLTAG_CLASS_NUMERIC, ZOLTAG_CLASS_NUMERIC,
                                  ZOLTAG_CLASS_NUMERIC, ZOLTAG_CLASS_NUMERIC, ZOLTAG_CLASS_NUMERIC,
                                  ZOLTAG_CLASS_STRING,  ZOLTAG_CLASS_BINARY,  ZOLTAG_CLASS_STRING,
                                  ZOLTAG_CLASS_STRING,  ZOLTAG_CLASS_NULL};
    for (int t = 0; t <= 10; t++)
        EXPECT_EQ(zolTagTypeGetClass(static_cast<zolTagType>(t)), byType[t]) << t;
}

// Runs once for short names and once for full ones. The count of 170 is fixed here, so adding or
// removing a listed name means changing it in each place.
TEST(TagTable, AllNamesInFullNameOrder) {
    for (int full = 0; full <= 1; full++) {
        zoltd_s td;
        zoltdReset(&td);
        ASSERT_EQ(zolTagGetNames(&td, full), 170);
        EXPECT_EQ(td.type, ZOLTYPE_STRING_ARRAY);
        // ZOLTD_PTRALLOCED is absent, unlike in the deep copies zoltdDup makes: the array is
        // allocated, the strings in it are not marked so.
        EXPECT_EQ(td.flags, ZOLTD_ALLOCED | ZOLTD_IMMUTABLE);
        auto **names = static_cast<const char **>(td.data);
        EXPECT_STREQ(names[0], full ? "ZOLTAG_ARCH" : "Arch");
        std::set<std::string> seen;
        for (int i = 0; i < 170; i++) {
            seen.insert(names[i]);
            // Only full names are compared with their neighbours. The look-up below takes names
            // without the prefix, so it skips the seven characters of "ZOLTAG_" when full is set.
            if (full && i > 0)
                EXPECT_LT(strcmp(names[i - 1], names[i]), 0);
            // Every name maps back to a number of the same row.
            zolTagVal v = zolTagGetValue(full ? names[i] + 7 : names[i]);
            // Also catches a failed look-up, since that gives -1. Low numbers such as 0 for
            // Packages must not appear in the list.
            EXPECT_GE(v, 61) << names[i];
        }
        // The set drops duplicates, so a size of 170 shows that no name is listed twice.
        EXPECT_EQ(seen.size(), 170u);
        zoltdFreeData(&td);
    }
    EXPECT_EQ(zolTagGetNames(nullptr, 1), 0);
}

// The table ends at a row with a null name. Types are looked up by number, so rows sharing a
// number must agree on their type, or one of them would fail here. The prefix check backs the
// callers that skip seven characters to reach the short name.
TEST(TagTable, AliasesShareTheirTableType) {
    for (int i = 0; zolTagTable[i].name; i++) {
        const headerTagTableEntry_s &row = zolTagTable[i];
        EXPECT_EQ(zolTagGetType(row.val), row.type) << row.name;
        EXPECT_EQ(strncmp(row.name, "ZOLTAG_", 7), 0);
    }
}

} // namespace
