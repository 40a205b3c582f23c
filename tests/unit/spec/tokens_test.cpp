// Section tokens, unsigned numbers and word matching of the line reader.
#include <gtest/gtest.h>

#include "spec/spec_internal.h"

// Runs three small text helpers of the spec reader over tables of inputs, with no files and no
// state shared between the tests. Section names match whatever their case, but must start the line
// and end at white space or the end of the text: "%prepx" and " %build" give PART_NONE, and
// "%trigger" counts as "%triggerin". The other two tests fix the range and syntax of unsigned
// numbers and the matching of whole words in a list.
TEST(SpecTokens, SectionLookup) {
    struct Case {
        const char *line;
        int part;
    } cases[] = {
        {"%package devel", PART_PREAMBLE}, {"%prep", PART_PREP},
        {"%Prep\n", PART_PREP},            {"%prepx", PART_NONE},
        {"%pre", PART_PRE},                {"%pre -p /bin/sh", PART_PRE},
        {"%preun", PART_PREUN},            {"%post\t", PART_POST},
        {"%postun", PART_POSTUN},          {"%pretrans", PART_PRETRANS},
        {"%posttrans", PART_POSTTRANS},    {"%Files -f x", PART_FILES},
        {"%changelog", PART_CHANGELOG},    {"%description -l de", PART_DESCRIPTION},
        {"%triggerpostun -- a", PART_TRIGGERPOSTUN},
        {"%triggerprein -- a", PART_TRIGGERPREIN},
        {"%triggerun -- a", PART_TRIGGERUN}, {"%triggerin -- a", PART_TRIGGERIN},
        {"%trigger -- a", PART_TRIGGERIN},   {"%verifyscript", PART_VERIFYSCRIPT},
        {"%build", PART_BUILD},              {"%install", PART_INSTALL},
        {"%check", PART_CHECK},              {"%clean", PART_CLEAN},
        {" %build", PART_NONE},              {"build", PART_NONE},
        {"", PART_NONE},                     {"%define x 1", PART_NONE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lookupSectionToken(c.line), c.part) << c.line;
}

TEST(SpecTokens, UnsignedNumbers) {
    struct Case {
        const char *text;
        int rc;
        uint32_t value;
    } cases[] = {
        {"0", 0, 0},           {"42", 0, 42},           {"  7", 0, 7},
        {"\t9", 0, 9},         {"4294967294", 0, 4294967294u},
        {"4294967295", 1, 0},  {"99999999999", 1, 0},   {"7 ", 1, 0},
        {"-1", 1, 0},          {"+1", 1, 0},            {"0x10", 1, 0},
        {"", 1, 0},            {"  ", 1, 0},            {"1a", 1, 0},
    };
    for (const Case &c : cases) {
        // The start value 12345 shows that a refused text leaves the caller's variable untouched.
        // 4294967294 is still taken, while 4294967295 gives 1, as do signs, hex and trailing
        // blanks.
        uint32_t v = 12345;
        EXPECT_EQ(parseUnsignedNumber(c.text, &v), c.rc) << c.text;
        EXPECT_EQ(v, c.rc == 0 ? c.value : 12345u) << c.text;
    }
    // A null text is malformed, and the result pointer may be null when just the check is wanted.
    EXPECT_EQ(parseUnsignedNumber(nullptr, nullptr), 1);
    EXPECT_EQ(parseUnsignedNumber("5", nullptr), 0);
}

TEST(SpecTokens, WordMatch) {
    EXPECT_EQ(matchSpecWord("i686", " i386 I686\n"), 1);
    // A comma does not separate words, so this list is one long word.
    EXPECT_EQ(matchSpecWord("i686", "i386,i686"), 0);
    EXPECT_EQ(matchSpecWord("i686", "i6861 i68"), 0);
    EXPECT_EQ(matchSpecWord("i686", ""), 0);
    EXPECT_EQ(matchSpecWord("linux", "\tos2\tLinux"), 1);
}
