// Long listing lines, file-state labels and the decoding of numeric and
// hexadecimal query operands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli/query_args.h"
#include "cli/query_fileline.h"

namespace {

// Checks three things the query mode shows or accepts: formatted file listing lines, file-state
// labels, and operands parsed as record numbers or hex digits. Date tests pass both the file time
// and the current time, and line tests capture standard output, so results don't depend on the
// clock. The listing tests set TZ to UTC and call tzset() before formatting, since the expected
// text is in that zone.
std::string dateField(time_t mtime, time_t now) {
    char buf[64];
    zolFileLineDate(buf, sizeof(buf), mtime, now);
    return buf;
}

TEST(FileLine, DateShowsYearForOldAndFutureFiles) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The clock time is shown from 180 days back (15552000 seconds) to one hour ahead (3600), both
    // ends included. One second beyond either end, the year replaces it.
    const time_t now = 1700000000; // Nov 14 22:13:20 2023
    EXPECT_EQ(dateField(now - 60, now), "Nov 14 22:12");
    EXPECT_EQ(dateField(now - 15552000, now), "May 18 22:13");
    EXPECT_EQ(dateField(now - 15552001, now), "May 18  2023");
    EXPECT_EQ(dateField(now + 3600, now), "Nov 14 23:13");
    EXPECT_EQ(dateField(now + 3601, now), "Nov 14  2023");
}

TEST(FileLine, DeviceAndLinkLines) {
    setenv("TZ", "UTC", 1);
    tzset();
    testing::internal::CaptureStdout();
    // Device lines put major and minor where the size would be: 0x0401 prints as 4, 1. The group
    // name is cut to eight characters to keep the columns aligned.
    zolPrintFileLine("/dev/tty1", 0, 0x2190, 1700000000, 0x0401, 1, "root", "verylonggroupname",
                     "");
    zolPrintFileLine("/dev/sda", 0, 0x6180, 1700000000, 0x0800, 1, "root", "disk", "");
    zolPrintFileLine("/bin/sh", 4, 0xa1ff, 1700000000, 0, 1, "root", "root", "bash");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "crw--w----    1 root    verylong     4,   1 Nov 14  2023 /dev/tty1\n"
              "brw-------    1 root    disk         8,   0 Nov 14  2023 /dev/sda\n"
              "lrwxrwxrwx    1 root    root                        4 Nov 14  2023 /bin/sh -> bash\n");
}

TEST(FileLine, StateLabels) {
    // The expected labels are all padded to 14 characters, trailing blanks included, so the text
    // after them lines up.
    EXPECT_STREQ(zolFileStateLabel(0), "normal        ");
    EXPECT_STREQ(zolFileStateLabel(4), "wrong color   ");
    EXPECT_STREQ(zolFileStateLabel(-1), "(no state)    ");
    EXPECT_STREQ(zolFileStateLabel(77), "(unknown  77) ");
}

TEST(QueryArgs, RecordNumbers) {
    struct {
        const char *arg;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"1", true, 1},           {"0x10", true, 16},        {"010", true, 8},
        {"4294967294", true, 0xfffffffe},
        {"4294967295", false, 0}, {"4294967296", false, 0}, {"18446744073709551617", false, 0},
        {"-1", false, 0},         {"+1", false, 0},         {" 1", false, 0},
        {"12abc", false, 0},      {"", false, 0},
    };
    // 18446744073709551617 is 2^64 + 1, which would pass as 1 if a 64-bit parse wrapped unnoticed.
    for (const auto &c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(zolqvParseNumber(c.arg, &v), c.ok) << c.arg;
        if (c.ok)
            EXPECT_EQ(v, c.value) << c.arg;
    }
}

TEST(QueryArgs, HexDigits) {
    EXPECT_EQ(zolqvLeadingHexDigits("0aF9zz"), 4u);
    EXPECT_EQ(zolqvLeadingHexDigits(""), 0u);
    auto bytes = zolqvHexBytes("0aF9ff", 6);
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], 0x0a);
    EXPECT_EQ(bytes[1], 0xf9);
    EXPECT_EQ(bytes[2], 0xff);
}

} // namespace
