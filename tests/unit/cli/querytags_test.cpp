// "--querytags" output, plain and verbose.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/querytags.h"
#include "core/zollog.h"

namespace {

// Runs the tag printer into a memory stream and returns its output as lines, which the tests
// compare in plain and verbose form. Verbosity isn't an argument: it follows the process-wide log
// mask, so a test widens the mask around the call.
std::vector<std::string> printed() {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    zolPrintQueryTags(fp);
    // The stream sets buf and len when flushed or closed, so the close has to come before they are
    // read.
    fclose(fp);
    std::vector<std::string> lines;
    std::istringstream in(std::string(buf, len));
    free(buf);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(QueryTags, NamesWithoutPrefix) {
    std::vector<std::string> lines = printed();
    ASSERT_EQ(lines.size(), 170u);
    EXPECT_EQ(lines[0], "ARCH");
    EXPECT_EQ(lines[1], "ARCHIVESIZE");
    EXPECT_EQ(lines.back(), "ZOLVERSION");
}

TEST(QueryTags, VerboseAddsNumberAndType) {
    uint32_t old = zollogSetMask(ZOLLOG_UPTO(ZOLLOG_INFO));
    std::vector<std::string> lines = printed();
    // Restored before the assertions, because a failing ASSERT returns at once and would leave the
    // mask wide.
    zollogSetMask(old);
    ASSERT_EQ(lines.size(), 170u);
    EXPECT_EQ(lines[0], "Arch                   1022 string");
    // Region tags have no type name.
    bool sawImage = false;
    for (const std::string &l : lines) {
        // rfind at position 0 is a prefix test; the trailing blank keeps longer tag names from
        // matching.
        if (l.rfind("Headerimage ", 0) == 0) {
            EXPECT_EQ(l, "Headerimage              61");
            sawImage = true;
        }
        if (l.rfind("Filemodes ", 0) == 0)
            EXPECT_EQ(l, "Filemodes              1030 int16");
        if (l.rfind("Summary ", 0) == 0)
            EXPECT_EQ(l, "Summary                1004 i18nstring");
        if (l.rfind("Gif ", 0) == 0)
            EXPECT_EQ(l, "Gif                    1012 blob");
        if (l.rfind("Basenames ", 0) == 0)
            EXPECT_EQ(l, "Basenames              1117 argv");
    }
    EXPECT_TRUE(sawImage);
}

} // namespace
