// Preamble tag lines: values they leave in the header and the error texts
// of bad lines.
#include "spec_fixture.h"

namespace {

using spectest::minimalSpec;
using spectest::SpecTest;
using spectest::gLog;

class SpecPreamble : public SpecTest {};

// Each row adds tag lines and formats the header with qf. Tag names match in either case, as
// "NAME" and "summary(de)" show. A second Summary replaces the first, while a second Name or
// Release is refused. Dependency flags are sums of bits: pre is 512 and "pre,post" is 1536, so
// post is 1024; plain PreReq gives 2560, which is 512 for pre plus 2048 for preun. Blanks around a
// qualifier are dropped. Build dependencies stay out of REQUIRENAME and CONFLICTNAME.
TEST_F(SpecPreamble, ValuesTable) {
    struct Case {
        const char *extra;
        const char *qf;
        const char *expect;
    } cases[] = {
        {"", "%{NAME}-%{VERSION}-%{RELEASE} %{SUMMARY} %{LICENSE} %{GROUP}",
         "foo-1.0-1 A foo GPL Unspecified"},
        {"Epoch: 2\n", "%{EPOCH}", "2"},
        {"URL: http://example.com/foo\n", "%{URL}", "http://example.com/foo"},
        {"DistURL: http://example.com/d\n", "%{DISTURL}", "http://example.com/d"},
        {"Vendor: Acme Corp\n", "%{VENDOR}", "Acme Corp"},
        {"Packager: Jo <jo@example.com>\n", "%{PACKAGER}", "Jo <jo@example.com>"},
        {"Group: Tools/Misc\n", "%{GROUP}", "Tools/Misc"},
        {"DistTag: zol\nBugURL: http://bugs\n", "%{DISTTAG} %{BUGURL}", "zol http://bugs"},
        {"Prefix: /usr\nPrefixes: /opt /\n", "[%{PREFIXES} ]", "/usr /opt / "},
        {"summary(de): Ein foo\n", "[%{HEADERI18NTABLE} ]", "C de "},
        {"Summary(de): Ein foo\n", "%{SUMMARY}", "A foo"},
        {"Summary: Second\n", "%{SUMMARY}", "Second"},
        {"NAME: foo\n", "%{NAME}", "<dup>"},
        {"Release: %{name}.1\n", "%{RELEASE}", "<dup>"},
        {"BuildRoot: /ignored\n", "%{NAME}", "foo"},
        {"Requires(pre,post): a\n", "[%{REQUIRENAME}:%{REQUIREFLAGS} ]", "a:1536 "},
        {"Requires(preun,postun): a\n", "[%{REQUIREFLAGS} ]", "6144 "},
        {"Requires: a\n", "[%{REQUIREFLAGS} ]", "0 "},
        {"PreReq: a\n", "[%{REQUIRENAME}:%{REQUIREFLAGS} ]", "a:2560 "},
        {"Requires(  pre  ): a\n", "[%{REQUIREFLAGS} ]", "512 "},
        {"Requires(zollib): zollib(Foo)\n", "[%{REQUIRENAME}:%{REQUIREFLAGS} ]",
         "zollib(Foo):16777216 "},
        {"BuildRequires: gcc\nBuildConflicts: bad\nExcludeArch: sparc\n",
         "[%{REQUIRENAME} ]%{CONFLICTNAME}", "(none)"},
        {"Icon: foo.xpm\n", "%{NAME}", "foo"},
    };
    // The Icon row names this file, so it has to exist before the loop parses that row.
    write("/usr/src/zol/SOURCES/foo.xpm", "/* XPM */\nstatic char *x[] = {};\n");
    for (const Case &c : cases) {
        gLog.clear();
        std::string got = query(minimalSpec(c.extra), c.qf);
        // "<dup>" is a marker and not an expected value: such a row must fail to parse, and query
        // then returns a text holding "FAIL: " and the error. The std::string is needed because ==
        // on two char pointers would compare addresses.
        if (std::string(c.expect) == "<dup>")
            EXPECT_NE(got.find("FAIL: Duplicate"), std::string::npos) << c.extra << got;
        else
            EXPECT_EQ(got, c.expect) << c.extra;
    }
}

// Tag values also become macros. The summary macro takes the text of the latest Summary line even
// when that line carries a language, so it expands to "Ein foo" although the header keeps "A foo"
// as its default text.
TEST_F(SpecPreamble, TagMacrosAndDeprecation) {
    std::string out = query(minimalSpec("Summary(de): Ein foo\nPreReq: bar\n",
                                        "%files\n%{summary} %{name}\n"),
                            "%{NAME}");
    EXPECT_EQ(out, "foo");
    // The macros still expand after query has returned, so they outlive the parse that set them.
    EXPECT_EQ(expand("%{summary}|%{name}|%{version}"), "Ein foo|foo|1.0");
    EXPECT_NE(logText().find("line 7: prereq is deprecated: PreReq: bar\n"), std::string::npos)
        << logText();
    // This loop would pass without checking anything if no message matched; the check above it
    // makes sure that there is one.
    for (const spectest::Captured &c : spectest::gLog)
        if (c.text.find("deprecated") != std::string::npos)
            EXPECT_EQ(c.level, ZOLLOG_WARNING);
}

// Each row adds one bad line and looks for its message. The checks that need the whole preamble,
// such as duplicates and architecture lists, report without a line number. A blank inside the
// qualifier list makes the whole tag unknown, while an unknown word followed by a comma is a
// qualifier error. The texts are searched for as substrings, so the icon message can stop before
// the path.
TEST_F(SpecPreamble, ErrorTable) {
    struct Case {
        const char *extra;
        const char *message;
    } cases[] = {
        {"Name: foo bar\n", "line 6: Tag takes single token only: Name: foo bar\n"},
        {"Version: 1-0\n", "line 6: Illegal char '-' in: Version: 1-0\n"},
        {"Version: 1..0\n", "line 6: Illegal sequence \"..\" in: Version: 1..0\n"},
        {"Release: 1\x01\n", "line 6: Illegal char in: Release: 1\x01\n"},
        {"Epoch: -1\n", "line 6: Epoch field must be an unsigned number: Epoch: -1\n"},
        {"Prefix: /usr/\n", "line 6: Prefixes must not end with \"/\": Prefix: /usr/\n"},
        {"Requires(bogus,pre): a\n",
         "line 6: Bad Requireflags: qualifiers: Requires(bogus,pre): a\n"},
        {"Requires(pre,): a\n", "line 6: Bad Requireflags: qualifiers: Requires(pre,): a\n"},
        {"PreReq(bogus,pre): a\n", "line 6: Bad (unknown): qualifiers: PreReq(bogus,pre): a\n"},
        {"Requires(pre, post): a\n", "line 6: Unknown tag: Requires(pre, post): a\n"},
        {"Bogus: 1\n", "line 6: Unknown tag: Bogus: 1\n"},
        {"URL http://x\n", "line 6: Unknown tag: URL http://x\n"},
        {"Url:\n", "line 6: Empty tag: Url:\n"},
        {"Source0 foo.tar\n", "line 6: Malformed tag: Source0 foo.tar\n"},
        {"Docdir: relative\n", "line 6: Docdir must begin with '/': Docdir: relative\n"},
        {"Name: foo\n", "Duplicate Name entries in package: (main package)\n"},
        {"Icon: missing.gif\n", "Unable to open icon "},
        {"Icon: foo.txt\n", "Unknown icon type: foo.txt\n"},
        {"ExcludeArch: x86_64\n", "Architecture is excluded: x86_64\n"},
        {"ExclusiveArch: sparc i386\n", "Architecture is not included: x86_64\n"},
        {"ExcludeOS: Linux\n", "OS is excluded: linux\n"},
        {"ExclusiveOS: os2\n", "OS is not included: linux\n"},
    };
    // foo.txt exists so that its row gets past opening the file and fails on the icon type;
    // missing.gif is never written and fails on opening.
    write("/usr/src/zol/SOURCES/foo.txt", "plain text\n");
    for (const Case &c : cases) {
        gLog.clear();
        EXPECT_TRUE(parseFails(minimalSpec(c.extra), 1, 0)) << c.extra;
        EXPECT_NE(errors().find(c.message), std::string::npos)
            << c.extra << "\ngot: " << errors();
    }
}

// A qualifier too long for its buffer is refused and not cut short, since a cut name could match a
// shorter valid one.
TEST_F(SpecPreamble, QualifierOverBufferIsUnknownTag) {
    // With exactly SPEC_QUALIFIER_BUFSIZ characters there is no room left for the ending null, so
    // this is the shortest length that cannot fit.
    std::string q(SPEC_QUALIFIER_BUFSIZ, 'p');
    EXPECT_TRUE(parseFails(minimalSpec("Requires(" + q + "): a\n")));
    EXPECT_NE(errors().find("line 6: Unknown tag: Requires(ppp"), std::string::npos);
}

// Subpackages take over Version, Release, License, Group and URL from the main package unless they
// set their own, as libfoo does with Group. Summary is not taken over and must be given in each
// package.
TEST_F(SpecPreamble, RequiredTagsAndInheritance) {
    gLog.clear();
    EXPECT_TRUE(parseFails("Name: foo\nVersion: 1\nRelease: 1\nSummary: s\n%description\nd\n"));
    // Comparing the full log text also proves that the missing License is the sole complaint.
    EXPECT_EQ(errors(), "License field must be present in package: (main package)\n");

    // A plain name is appended to the main one, so devel becomes foo-devel, while -n uses the name
    // as written.
    std::string out = query(minimalSpec("Group: Tools\nURL: http://u\n",
                                        "%package devel\nSummary: Devel files\n"
                                        "%description devel\nDev.\n"
                                        "%package -n libfoo\nSummary: Lib\nGroup: Libs\n"
                                        "%description -n libfoo\nLib.\n"),
                            "%{NAME} %{VERSION} %{RELEASE} %{LICENSE} %{GROUP} %{URL}\n");
    EXPECT_EQ(out, "foo 1.0 1 GPL Tools http://u\n"
                   "foo-devel 1.0 1 GPL Tools http://u\n"
                   "libfoo 1.0 1 GPL Libs http://u\n");

    gLog.clear();
    // Giving a License does not help here: the subpackage still lacks a Summary, and the message
    // names it by its full name.
    EXPECT_TRUE(parseFails(minimalSpec("", "%package devel\nLicense: x\n%description devel\nd\n")));
    EXPECT_EQ(errors(), "Summary field must be present in package: foo-devel\n");
}

TEST_F(SpecPreamble, PackageSections) {
    struct Case {
        const char *sections;
        const char *message;
    } cases[] = {
        {"%package\nSummary: x\n", "Package already exists: %package"},
        {"%package -n foo\nSummary: x\n", "Package already exists: %package -n foo"},
        {"%package a b\nSummary: x\n", "Bad package specification: %package a b"},
        {"%package -n\nSummary: x\n", "Bad package specification: %package -n"},
        {"%package devel\nSummary: x\n%package devel\nSummary: y\n",
         "Package already exists: %package devel"},
        {"%package devel\nSummary: x\nBuildArch: i386\n",
         "line 11: Only noarch subpackages are supported: BuildArch: i386\n"},
    };
    for (const Case &c : cases) {
        gLog.clear();
        EXPECT_TRUE(parseFails(minimalSpec("", c.sections))) << c.sections;
        EXPECT_NE(errors().find(c.message), std::string::npos)
            << c.sections << "\ngot: " << errors();
    }
    // BuildArch changes ARCH for the subpackage alone; OS and PLATFORM keep the values of the main
    // package.
    std::string out = query(minimalSpec("", "%package doc\nSummary: d\nBuildArch: noarch\n"
                                            "%description doc\nDocs.\n"),
                            "%{NAME}.%{ARCH} %{OS} %{PLATFORM}\n");
    EXPECT_EQ(out, "foo.x86_64 linux x86_64-pc-linux\nfoo-doc.noarch linux x86_64-pc-linux\n");
}

// AutoReqProv sets both switches, AutoReq and AutoProv one each, and the other keeps its default
// of 1. "no", "off", "0" and "FALSE" in capitals all switch off.
TEST_F(SpecPreamble, AutoFlagsAndDocDir) {
    struct Case {
        const char *extra;
        int req, prov;
    } cases[] = {
        {"", 1, 1},
        {"AutoReqProv: no\n", 0, 0},
        {"AutoReq: off\n", 0, 1},
        {"AutoProv: FALSE\n", 1, 0},
        {"AutoReqProv: yes\n", 1, 1},
        {"AutoReq: 0\n", 0, 1},
    };
    for (const Case &c : cases) {
        // Each row parses into a record of its own and frees it before the next, so no flag
        // carries over.
        zolSpec spec = nullptr;
        ASSERT_EQ(parse(minimalSpec(c.extra), &spec), 0) << errors();
        Package pkg = spec->packages();
        EXPECT_EQ(pkg->autoReq, c.req) << c.extra;
        EXPECT_EQ(pkg->autoProv, c.prov) << c.extra;
        // The value is dereferenced on the next line, so a missing one has to stop the test here.
        ASSERT_TRUE(pkg->specialDoc);
        EXPECT_EQ(*pkg->specialDoc, "/@unixroot/usr/share/doc/foo-1.0");
        zolSpecFree(spec);
    }
    // The documentation directory is the base path plus name and version, without the release.
    // Docdir replaces just the base, giving "/opt/doc/foo-1.0".
    zolSpec spec = nullptr;
    ASSERT_EQ(parse(minimalSpec("Docdir: /opt/doc\n"), &spec), 0) << errors();
    EXPECT_EQ(*spec->packages()->specialDoc, "/opt/doc/foo-1.0");
    zolSpecFree(spec);
}

TEST_F(SpecPreamble, QualifierBits) {
    // Through Requires lines: word lists and what stops them.
    struct Case {
        // The words between the brackets. An unknown word is refused when a comma follows it, and
        // so is a comma with nothing after it. An unknown last word is skipped: "bogus" gives 0
        // and "pre,bogus" keeps the 512 of pre.
        const char *q;
        const char *flags; // "" for a refused qualifier
    } cases[] = {
        {"pre,post", "1536"},  {"preun,postun", "6144"}, {"interp", "256"},
        {"prereq", "64"},      {"verify", "8192"},
        {"bogus,pre", ""},     {"pre,", ""},            {"bogus", "0"},
        {"pre,bogus", "512"},
    };
    for (const Case &c : cases) {
        // A refused row looks for "qualifiers" in the text that query returns, so messages of
        // earlier rows must be gone.
        gLog.clear();
        std::string out = query(minimalSpec(std::string("Requires(") + c.q + "): a\n"),
                                "[%{REQUIREFLAGS}]");
        if (*c.flags)
            EXPECT_EQ(out, c.flags) << c.q;
        else
            EXPECT_NE(out.find("qualifiers"), std::string::npos) << c.q << out;
    }
    // Build stage words are accepted on BuildRequires. The name comes back just when the parse
    // succeeds, so comparing it is enough.
    std::string out = query(minimalSpec("BuildRequires(prep,clean): cc\n"), "%{NAME}");
    EXPECT_EQ(out, "foo");
}

} // namespace
