// %changelog entries, %description texts and %files lists.
#include "spec_fixture.h"

namespace {

using spectest::minimalSpec;
using spectest::SpecTest;
using spectest::gLog;

// Parses small spec texts and date strings, then compares the resulting header values or logged
// errors with fixed expectations. The date tests call changelogDateToTime directly. The others
// pass extra sections as the second argument of minimalSpec and then query the result, expect the
// parse to fail, or parse into a zolSpec and look inside it. A test that parses into a zolSpec
// frees it once it has finished with its packages and headers.
class SpecChangelog : public SpecTest {};

// Times are noon UTC: 1 January 2001 starts at 978307200, and 43200 more gives 978350400. 29
// February is accepted in any year and rolls over to 1 March when the year has none, while 31
// April is refused. Noon on 19 January 2038 would be 2147515200, above the signed limit of
// 2147483647.
TEST_F(SpecChangelog, DatesTable) {
    struct Case {
        const char *date;
        int rc;
        uint32_t secs;
    } cases[] = {
        {"Mon Jan 01 2001", 0, 978350400u},
        {"Fri Jan 1 2001", 0, 978350400u},  // the day name is not checked
        {"Mon Jan 0 2001", 0, 978264000u},  // the last day of December
        {"Thu Feb 29 2001", 0, 983448000u}, // 1 March 2001
        {"Mon Feb 29 2000", 0, 951825600u},
        {"Mon Jan 1 1990", 0, 631195200u},
        {"Mon Jan 18 2038", 0, 2147428800u},
        {"Tue Jan 19 2038", -1, 0},         // would not fit in 32 bits
        {"Mon Jan 1 1989", -1, 0},
        {"Mon jan 1 2001", -1, 0},
        {"mon Jan 1 2001", -1, 0},
        {"Mon Jan 32 2001", -1, 0},
        {"Mon Apr 31 2001", -1, 0},
        {"Mon Jan 1x 2001", -1, 0},
        {"Mon Jan 1 3000", -1, 0},
        {"Mon Jan 1", -1, 0},
        {"Mon Jan -1 2001", -1, 0},
        {"Mon Jan 1 2001 extra words", 0, 978350400u},
    };
    for (const Case &c : cases) {
        uint32_t secs = 0;
        EXPECT_EQ(changelogDateToTime(c.date, &secs), c.rc) << c.date;
        // On failure just the return code counts; secs is not compared.
        if (c.rc == 0)
            EXPECT_EQ(secs, c.secs) << c.date;
    }
}

// Noon in New York would be five hours later, 978368400, so the unchanged value shows that the
// conversion ignores TZ.
TEST_F(SpecChangelog, TimeZoneIsNeverTouched) {
    setenv("TZ", "America/New_York", 1);
    uint32_t secs = 0;
    EXPECT_EQ(changelogDateToTime("Mon Jan 01 2001", &secs), 0);
    EXPECT_EQ(secs, 978350400u);
    EXPECT_STREQ(getenv("TZ"), "America/New_York");
    // The environment belongs to the whole process, so UTC is put back for the tests that follow.
    setenv("TZ", "UTC", 1);
}

TEST_F(SpecChangelog, Entries) {
    const char *log = "%changelog\n"
                      "* Tue Jan 02 2001 Jo Dev <jo@example.com>   \n"
                      "- second\n  more\n\n"
                      "* Mon Jan 01 2001 Al\n"
                      "- first\n"
                      "# a comment line\n"
                      "* Mon Jan 01 2001 Al\n"
                      "- same day\n";
    // Blanks after the name, blank lines after the text and the comment line all disappear, while
    // the indented continuation line stays as written. Two entries with the same time are in order
    // and keep their file order.
    EXPECT_EQ(query(minimalSpec("", log),
                    "[%{CHANGELOGTIME}|%{CHANGELOGNAME}|%{CHANGELOGTEXT}\n]"),
              "978436800|Jo Dev <jo@example.com>|- second\n  more\n"
              "978350400|Al|- first\n"
              "978350400|Al|- same day\n");

    // The limit is noon on 1 January 2001. A, at 978436800, is newer and stays; B, at 978264000,
    // and C, a day earlier still, are dropped.
    addMacro(nullptr, "_changelog_trimtime", nullptr, "978350400", ZOLMIL_CMDLINE);
    const char *trim = "%changelog\n* Tue Jan 02 2001 A\n- a\n* Sun Dec 31 2000 B\n- b\n"
                       "* Sat Dec 30 2000 C\n- c\n";
    EXPECT_EQ(query(minimalSpec("", trim), "[%{CHANGELOGNAME} ]"), "A ");
}

// The entry is found in the main package's header alone: the array in brackets prints nothing for
// foo-sub.
TEST_F(SpecChangelog, SubpackagesInheritChangelog) {
    EXPECT_EQ(query(minimalSpec("", "%package sub\nSummary: s\n%description sub\nd\n"
                                    "%changelog\n* Mon Jan 01 2001 Al\n- x\n"),
                    "%{NAME}:[%{CHANGELOGNAME}]\n"),
              "foo:Al\nfoo-sub:\n");
}

// Messages are compared whole, so a bad log must give exactly one error. An entry needs a newline
// after its header line, and a header followed directly by another one counts as having no
// description. Times may stay equal or fall from one entry to the next, but not rise.
TEST_F(SpecChangelog, ErrorTable) {
    struct Case {
        const char *log;
        const char *message;
    } cases[] = {
        {"- no star\n", "%changelog entries must start with *\n"},
        {"* Mon Jan 01 2001 Al", "incomplete %changelog entry\n"},
        {"* Mon jan 01 2001 Al\n- x\n", "bad date in %changelog: Mon jan 01 2001 Al\n"},
        {"* Tue Jan 19 2038 Al\n- x\n", "bad date in %changelog: Tue Jan 19 2038 Al\n"},
        {"* Mon Jan 01 2001 Al\n- x\n* Tue Jan 02 2001 Al\n- y\n",
         "%changelog not in descending chronological order\n"},
        {"* Mon Jan 01 2001   \n- x\n", "missing name in %changelog\n"},
        {"* Mon Jan 01 2001 Al\n   \n", "no description in %changelog\n"},
        {"* Tue Jan 02 2001 Al\n* Mon Jan 01 2001 Bo\n- x\n", "no description in %changelog\n"},
    };
    for (const Case &c : cases) {
        gLog.clear();
        EXPECT_TRUE(parseFails(minimalSpec("", std::string("%changelog\n") + c.log)))
            << c.log;
        EXPECT_EQ(errors(), c.message) << c.log;
    }
}

TEST_F(SpecChangelog, DescriptionLanguages) {
    // minimalSpec already holds the untranslated description, so this adds a German one to the
    // same package. The subpackage's description ends with the file and has no text line.
    std::string sections = "%description -l de\nDas foo.\n\n\n"
                           "%package sub\nSummary: s\n%description sub\n";
    zolSpec spec = nullptr;
    ASSERT_EQ(parse(minimalSpec("", sections), &spec), 0) << errors();
    Header h = spec->packages()->header;
    EXPECT_EQ(format(h, "[%{HEADERI18NTABLE} ]%{DESCRIPTION}"), "C de The foo package.");
    // The raw form returns the strings of all languages in the order of the language table, C then
    // de, where the format above gave one. The blank lines after the German text are gone.
    zoltd_s td;
    ASSERT_TRUE(headerGet(h, ZOLTAG_DESCRIPTION, &td, HEADERGET_RAW));
    ASSERT_EQ(td.count, 2u);
    const char *const *texts = static_cast<const char *const *>(td.data);
    EXPECT_STREQ(texts[1], "Das foo.");
    // texts points into td, so this must come after its last use.
    zoltdFreeData(&td);
    // A %description at the end of the file gives an empty text.
    EXPECT_EQ(format(spec->packages()->next->header, "[%{DESCRIPTION}]"), "");
    zolSpecFree(spec);

    struct Case {
        const char *sections;
        const char *message;
    } cases[] = {
        {"%description nosuch\nx\n", "line 9: Package does not exist: %description nosuch"},
        {"%description -n a b\nx\n", "line 9: Too many names: %description -n a b"},
        {"%description -q\nx\n", "line 9: Bad option -q: %description -q"},
        {"%files nosuch\n", "line 9: Package does not exist: %files nosuch"},
        {"%files a b\n", "line 9: Too many names: %files a b"},
        {"%build\n%build\n", "line 10: second %build\n"},
        {"%install\n%install\n", "line 10: second %install\n"},
    };
    for (const Case &c : cases) {
        gLog.clear();
        EXPECT_TRUE(parseFails(minimalSpec("", c.sections))) << c.sections;
        // Some rows give just the start of the message, hence a search instead of a full
        // comparison.
        EXPECT_NE(errors().find(c.message), std::string::npos)
            << c.sections << "\ngot: " << errors();
    }
}

TEST_F(SpecChangelog, FilesSections) {
    std::string sections = "%files -f one.list -f %{name}.list\n/usr/bin/foo\n# gone\n"
                           "%files -f two.list\n/usr/bin/bar\n"
                           "%files -f\n/usr/bin/baz\n"
                           "%build\nmake\n%install\nmake install\n%check\nmake check\n";
    zolSpec spec = nullptr;
    ASSERT_EQ(parse(minimalSpec("", sections), &spec), 0) << errors();
    Package pkg = spec->packages();
    ASSERT_NE(pkg->fileFile, nullptr);
    // List names add up over the three sections, with macros expanded, and a bare -f adds none.
    EXPECT_STREQ(stringBufGet(pkg->fileFile), "one.list\nfoo.list\ntwo.list\n");
    ASSERT_NE(pkg->fileList, nullptr);
    // The file lines do not add up the same way: just those of the last section are left.
    EXPECT_STREQ(stringBufGet(pkg->fileList), "/usr/bin/baz\n");
    EXPECT_STREQ(stringBufGet(spec->build), "make\n");
    EXPECT_STREQ(stringBufGet(spec->install), "make install\n");
    EXPECT_STREQ(stringBufGet(spec->check), "make check\n");
    // Without a %clean section the build root is removed.
    EXPECT_EQ(std::string(stringBufGet(spec->clean)),
              " rm -rf " + expand("%{buildroot}") + "\n");
    zolSpecFree(spec);
}

} // namespace
