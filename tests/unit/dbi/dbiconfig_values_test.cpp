// Index options carry the Berkeley DB library's own flag values, taken by
// name from its header: this port links 5.3, whose numbers differ from
// those of 4.7, the version the options were first written for. The rows
// below pin the 5.3 numbers by value (not through the macros the code
// uses), so a build against another library version, or a table that
// copies the 4.7 numbers, shows here.
#include <gtest/gtest.h>

#include <db.h>

#include "lib/dbiconfig.h"
#include "lib/dbiconfig_internal.h"

static_assert(DB_VERSION_MAJOR == 5 && DB_VERSION_MINOR == 3, "the index options are pinned for Berkeley DB 5.3");

TEST(DbiOptionValues, FlagsDifferingFromTheOlderLibrary) {
    const struct {
        const char *text;
        int dbiIndex_s::*field;
        int want;  // Berkeley DB 5.3
        int older; // Berkeley DB 4.7, never what is stored
    } rows[] = {
        {"cdb", &dbiIndex_s::dbi_eflags, 0x80, 0x20},
        {"mpool", &dbiIndex_s::dbi_eflags, 0x400, 0x100},
        {"private", &dbiIndex_s::dbi_eflags, 0x10000, 0x1000},
        {"thread", &dbiIndex_s::dbi_oeflags, 0x20, 0x4},
        {"rdonly", &dbiIndex_s::dbi_oflags, 0x400, 0x80},
        {"truncate", &dbiIndex_s::dbi_oflags, 0x20000, 0x8000},
        {"bt_dup", &dbiIndex_s::dbi_bt_flags, 0x10, 0x8},
        {"waitsfor", &dbiIndex_s::dbi_verbose, 0x10000, 0x2000},
    };
    for (const auto &r : rows) {
        dbiIndex dbi = dbiConfigParse(r.text);
        ASSERT_NE(dbi, nullptr) << r.text;
        EXPECT_EQ((*dbi).*r.field, r.want) << r.text;
        EXPECT_NE((*dbi).*r.field, r.older) << r.text;
        dbiConfigFree(dbi);
    }
}

TEST(DbiOptionValues, FlagsThatStayed) {
    const struct {
        const char *text;
        int dbiIndex_s::*field;
        int want;
    } rows[] = {
        {"create", &dbiIndex_s::dbi_oeflags, 0x1},
        {"nommap", &dbiIndex_s::dbi_oflags, 0x10},
        {"hash", &dbiIndex_s::dbi_type, 2},
        {"lk_youngest", &dbiIndex_s::dbi_lk_detect, 9},
    };
    for (const auto &r : rows) {
        dbiIndex dbi = dbiConfigParse(r.text);
        ASSERT_NE(dbi, nullptr) << r.text;
        EXPECT_EQ((*dbi).*r.field, r.want) << r.text;
        dbiConfigFree(dbi);
    }
}
