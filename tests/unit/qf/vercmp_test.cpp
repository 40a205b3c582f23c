// Version comparison against a table of pairs, checked in both orders: the
// result must flip sign when the arguments are swapped.
#include <gtest/gtest.h>

#include "lib/zolvercmp.h"

namespace {

struct Case {
    const char *a;
    const char *b;
    int want; // zolVersionCompare(a, b)
};

const Case kCases[] = {
    {"1.0", "1.0", 0},
    {"1.0", "1.0.0", -1},
    {"2.0", "2.00", 0},
    {"10", "9", 1},
    {"1.001", "1.1", 0},
    {"1a", "1.a", 0},
    {"1.a", "1.1", -1},      // digits beat letters
    {"1.0", "1.0a", -1},
    {"1.0.", "1.0", 1},      // a trailing separator counts as characters left
    {"A", "a", -1},          // upper case sorts first
    {"", "", 0},
    {"", "1", -1},
    {"1", "", 1},
    {"...", "", 1},
    {"1_0", "1.0", 0},       // any non-alphanumeric byte separates
    {"1..0", "1.0", 0},
    {"alpha", "beta", -1},
    {"ab", "abc", -1},       // a shorter letter run is older
    {"2.0rc1", "2.0", 1},
    {"2.0rc1", "2.0.1", -1},
    {"000", "0", 0},
    {"0001", "1", 0},
    {"12345678901234567890", "12345678901234567891", -1}, // beyond 64 bits
    {"99999999999999999999999", "1", 1},
    {"1.\xc3\xa9", "1", 1},  // non-ASCII bytes are separators
    {"5", "a", 1},
    {"a", "5", -1},
};

TEST(VersionCompare, TableBothOrders) {
    for (const Case &c : kCases) {
        EXPECT_EQ(zolVersionCompare(c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(zolVersionCompare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

TEST(VersionCompare, NullIsEmpty) {
    EXPECT_EQ(zolVersionCompare(nullptr, nullptr), 0);
    EXPECT_EQ(zolVersionCompare(nullptr, ""), 0);
    EXPECT_EQ(zolVersionCompare("1", nullptr), 1);
}

} // namespace
