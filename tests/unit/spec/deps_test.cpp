// Dependency lists: names, flags and versions each value gives, and the
// error texts of bad lists.
#include "spec_fixture.h"

namespace {

using spectest::minimalSpec;
using spectest::SpecTest;
using spectest::gLog;

class SpecDeps : public SpecTest {};

const char kReqFmt[] = "[%{REQUIRENAME}|%{REQUIREFLAGS}|%{REQUIREVERSION}\n]";

// In the flags, 2 is less, 4 is greater and 8 is equal, so >= gives 12 and <= gives 10. An
// operator needs blanks around it: a>=1 is one name. Entries are dropped as duplicates when name,
// flags and version all agree, which leaves three of the five x items. A versioned Provides,
// Obsoletes or PreReq also adds a requirement on zollib(VersionedDependencies); a versioned
// Requires or Conflicts does not.
TEST_F(SpecDeps, ValuesTable) {
    struct Case {
        const char *line;
        const char *qf;
        const char *expect;
    } cases[] = {
        {"Requires: foo, bar >= 1.0 baz", kReqFmt, "foo|0|\nbar|12|1.0\nbaz|0|\n"},
        {"Requires: a < 1 b <= 2 c = 3 d == 4 e > 5 f >= 6 g =< 7 h => 8", kReqFmt,
         "a|2|1\nb|10|2\nc|8|3\nd|8|4\ne|4|5\nf|12|6\ng|10|7\nh|12|8\n"},
        {"Requires: a>=1", kReqFmt, "a>=1|0|\n"},
        {"Requires: /bin/sh /usr/bin/perl /sbin/ldconfig /binary", kReqFmt,
         "/@unixroot/bin/sh|0|\n/@unixroot/usr/bin/perl|0|\n/sbin/ldconfig|0|\n"
         "/@unixroot/binary|0|\n"},
        {"Provides: /usr/bin/foo", "[%{PROVIDENAME} ]", "/@unixroot/usr/bin/foo "},
        {"Requires: x x x >= 1 x >= 2 x >= 1", kReqFmt, "x|0|\nx|12|1\nx|12|2\n"},
        {"Requires: \xc3\xa9t\xc3\xa9", kReqFmt, "\xc3\xa9t\xc3\xa9|0|\n"},
        {"Requires: _under", kReqFmt, "_under|0|\n"},
        {"Requires: a = 1:2.0-3", kReqFmt, "a|8|1:2.0-3\n"},
        {"Requires: zollib(Stuff) <= 1", kReqFmt, "zollib(Stuff)|16777226|1\n"},
        {"Provides: foo = 2", "[%{REQUIRENAME}|%{REQUIREFLAGS}|%{REQUIREVERSION}\n]"
                              "[%{PROVIDENAME}|%{PROVIDEFLAGS}|%{PROVIDEVERSION}\n]",
         "zollib(VersionedDependencies)|16777226|3.0.3-1\nfoo|8|2\n"},
        {"Obsoletes: old < 2 older < 3", "[%{REQUIRENAME} ][%{OBSOLETENAME}:%{OBSOLETEFLAGS} ]",
         "zollib(VersionedDependencies) old:2 older:2 "},
        {"Conflicts: c >= 2", "[%{REQUIRENAME} ][%{CONFLICTNAME}:%{CONFLICTFLAGS} ]",
         "c:12 "},
        {"PreReq: p >= 1", "[%{REQUIRENAME}:%{REQUIREFLAGS} ]",
         "zollib(VersionedDependencies):16777226 p:2572 "},
    };
    for (const Case &c : cases) {
        gLog.clear();
        std::string out = query(minimalSpec(std::string(c.line) + "\n"), c.qf);
        EXPECT_EQ(out, c.expect) << c.line;
    }
}

// The same Provides line adds a requirement in the table above; with this macro set the list stays
// empty.
TEST_F(SpecDeps, NoVersionedDependenciesFeature) {
    addMacro(nullptr, "_noVersionedDependencies", nullptr, "1", ZOLMIL_CMDLINE);
    EXPECT_EQ(query(minimalSpec("Provides: foo = 2\n"), "[%{REQUIRENAME} ]"), "");
}

// An operator must be followed by a version, and a path cannot have one. Names of the form
// zollib(...) are refused in Conflicts and Provides, though Requires accepts them.
TEST_F(SpecDeps, ErrorTable) {
    struct Case {
        const char *line;
        const char *message;
    } cases[] = {
        {"Requires: foo >=", "line 6: Version required: Requires: foo >=\n"},
        {"Requires: /bin/sh >= 1", "line 6: Versioned file name not permitted: Requires: /bin/sh >= 1\n"},
        {"Requires: -foo", "line 6: Dependency tokens must begin with alpha-numeric, '_' or '/': Requires: -foo\n"},
        {"Requires: (foo)", "line 6: Dependency tokens must begin with alpha-numeric, '_' or '/': Requires: (foo)\n"},
        {"Requires: foo >= 1/2", "line 6: Illegal char '/' in: Requires: foo >= 1/2\n"},
        {"Requires: foo >= 1..2", "line 6: Illegal sequence \"..\" in: Requires: foo >= 1..2\n"},
        {"Conflicts: zollib(Bad)", "line 6: invalid dependency: Conflicts: zollib(Bad)\n"},
        {"Provides: zollib(Bad)", "line 6: invalid dependency: Provides: zollib(Bad)\n"},
    };
    for (const Case &c : cases) {
        gLog.clear();
        EXPECT_TRUE(parseFails(minimalSpec(std::string(c.line) + "\n"))) << c.line;
        EXPECT_EQ(errors(), c.message) << c.line;
    }
}

// With the added prefix the name is 619 characters long and must come back uncut.
TEST_F(SpecDeps, LongNamesAreStoredWhole) {
    std::string name(600, 'n');
    EXPECT_EQ(query(minimalSpec("Requires: /usr/bin/" + name + "\n"), "[%{REQUIRENAME}]"),
              "/@unixroot/usr/bin/" + name);
}

TEST_F(SpecDeps, DuplicatesAcrossManyLines) {
    std::string extra;
    for (int i = 0; i < 2000; i++)
        extra += "Requires: dep" + std::to_string(i % 500) + " >= " + std::to_string(i % 3) + "\n";
    zolSpec spec = nullptr;
    ASSERT_EQ(parse(minimalSpec(extra), &spec), 0) << errors();
    zoltd_s td;
    ASSERT_TRUE(headerGet(spec->packages()->header, ZOLTAG_REQUIRENAME, &td, HEADERGET_MINMEM));
    EXPECT_EQ(td.count, 1500u); // 500 names, 3 versions each
    zoltdFreeData(&td);
    zolSpecFree(spec);
}

} // namespace
