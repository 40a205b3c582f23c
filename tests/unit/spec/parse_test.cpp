// The parse driver: sources, look-ups, the defaults after the last
// section, the per-architecture re-parse and the spec query.
#include "cli/zolcli.h"
#include "lib/zolds.h"
#include "lib/zolts.h"
#include "spec_fixture.h"

namespace {

using spectest::minimalSpec;
using spectest::SpecTest;
using spectest::gLog;

// Runs whole specs through the parser and checks what it leaves behind: macros, the source list,
// the package list and the logged errors. Lines for the preamble go in as the first argument of
// minimalSpec and further sections as the second. Parsing changes global macros, and several tests
// rely on that by expanding them after the parse. The query test goes through a transaction set,
// which can hold a parsed spec until the caller takes it out.
class SpecParse : public SpecTest {};

TEST_F(SpecParse, SourcesAndTheirMacros) {
    // The Summary line comes last because its macros are expanded when it is read, and the sources
    // must be defined by then. An unnumbered Source is number 0, but an unnumbered Patch is number
    // 2147483647.
    std::string out = query(minimalSpec("Source: http://x.org/a/foo-1.0.tar.gz\nPatch: fix.diff\n"
                                        "Source1: b.tar\nPatch1: p.diff\n"
                                        "Summary(de): %{SOURCE0} %{PATCH2147483647} %{SOURCEURL0}\n"),
                            "%{NAME}");
    EXPECT_EQ(out, "foo");
    std::string src = expand("%{_sourcedir}");
    // The plain macro holds the source directory and the last part of the name, the URL macro the
    // value as written.
    EXPECT_EQ(expand("%{summary}"),
              src + "/foo-1.0.tar.gz " + src + "/fix.diff http://x.org/a/foo-1.0.tar.gz");
    EXPECT_EQ(expand("%{SOURCE1}|%{PATCH1}|%{PATCHURL1}"), src + "/b.tar|" + src + "/p.diff|p.diff");
}

// Sources and patches are numbered separately, so Source1 and Patch1 can coexist. In the last row
// the second Source1 is accepted because NoSource has already excluded the first; without that
// line the same pair is an error, as in the first row.
TEST_F(SpecParse, SourceErrorsAndNoSource) {
    struct Case {
        const char *extra;
        const char *message; // "" when the spec parses
    } cases[] = {
        {"Source1: a\nSource1: b\n", "source 1 defined multiple times\n"},
        {"Patch4294967294: a\nPatch4294967294: b\n", "patch 4294967294 defined multiple times\n"},
        {"Source1: a\nPatch1: b\n", ""},
        {"Sourcex: a\n", "line 6: Bad source number: Sourcex: a\n"},
        {"Patch-1: a\n", "line 6: Bad patch number: Patch-1: a\n"},
        {"Source0: a\nSource1: b\nNoSource: 0, 1\n", ""},
        {"Source0: a\nNoSource: 3\n", "line 7: Bad nosource number: 3\n"},
        {"Patch0: a\nNoPatch: x\n", "line 7: Bad number: x\n"},
        {"Source1: a\nNoSource: 1\nSource1: b\n", ""},
    };
    for (const Case &c : cases) {
        gLog.clear();
        zolSpec spec = nullptr;
        int rc = parse(minimalSpec(c.extra), &spec);
        EXPECT_EQ(rc, *c.message ? -1 : 0) << c.extra << errors();
        EXPECT_EQ(errors(), c.message) << c.extra;
        zolSpecFree(spec);
    }
    zolSpec spec = nullptr;
    ASSERT_EQ(parse(minimalSpec("Source0: a\nSource1: b\nSource2: c\nNoSource: 0, 1\n"), &spec), 0);
    // An excluded source stays in the list and just gains a flag. The look-up matches kind as well
    // as number, so asking for patch 2 does not find source 2.
    EXPECT_EQ(zolSpecFindSource(spec, 0, SPEC_SRC_SOURCE)->flags, SPEC_SRC_SOURCE | SPEC_SRC_EXCLUDED);
    EXPECT_EQ(zolSpecFindSource(spec, 1, SPEC_SRC_SOURCE)->flags, SPEC_SRC_SOURCE | SPEC_SRC_EXCLUDED);
    EXPECT_EQ(zolSpecFindSource(spec, 2, SPEC_SRC_SOURCE)->flags, SPEC_SRC_SOURCE);
    EXPECT_EQ(zolSpecFindSource(spec, 2, SPEC_SRC_PATCH), nullptr);
    EXPECT_EQ(zolSpecFindSource(spec, 0, SPEC_SRC_SOURCE)->source, "a");
    zolSpecFree(spec);
}

TEST_F(SpecParse, DefaultsAfterTheLastSection) {
    gLog.clear();
    zolSpec spec = nullptr;
    // A missing description shows up only when the whole spec has been read, so the message has no
    // line number.
    EXPECT_TRUE(parseFails("Name: foo\nVersion: 1\nRelease: 1\nSummary: s\nLicense: l\n"));
    EXPECT_EQ(errors(), "Package has no %description: foo\n");

    ASSERT_EQ(parse(minimalSpec("", "%package a\nSummary: a\n%description a\nA\n"
                                    "%package -n b\nSummary: b\n%description -n b\nB\n"),
                    &spec),
              0)
        << errors();
    std::vector<std::string> names;
    // Subpackages get the system, architecture and platform too, though the spec sets none of
    // them. Each package also has a dependency set that names the package itself with an equal
    // version.
    for (Package p = spec->packages(); p; p = p->next) {
        names.push_back(format(p->header, "%{NAME} %{OS} %{ARCH} %{PLATFORM}"));
        ASSERT_NE(p->ds, nullptr);
        EXPECT_STREQ(zoldsN(p->ds), headerGetString(p->header, ZOLTAG_NAME));
        EXPECT_EQ(zoldsFlags(p->ds), ZOLSENSE_EQUAL);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"foo linux x86_64 x86_64-pc-linux",
                                                "foo-a linux x86_64 x86_64-pc-linux",
                                                "b linux x86_64 x86_64-pc-linux"}));
    Package found = nullptr;
    // A null name gives the main package. With 0 as third argument the name is completed with the
    // main package's, so "a" finds foo-a and "b" looks for foo-b, which does not exist: the result
    // is 2 and the pointer is cleared. With 1 the name is taken whole.
    EXPECT_EQ(zolSpecLookupPackage(spec, nullptr, 0, &found), 0);
    EXPECT_EQ(found, spec->packages());
    EXPECT_EQ(zolSpecLookupPackage(spec, "a", 0, &found), 0);
    EXPECT_EQ(found, spec->packages()->next);
    EXPECT_EQ(zolSpecLookupPackage(spec, "foo-a", 1, &found), 0);
    EXPECT_EQ(zolSpecLookupPackage(spec, "b", 0, &found), 2);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(zolSpecLookupPackage(spec, "b", 1, &found), 0);
    EXPECT_EQ(expand("%{_docdir}"), "/@unixroot/usr/share/doc");
    zolSpecFree(spec);
}

TEST_F(SpecParse, BuildArchitecturesReparse) {
    std::string before = expand("%{_target_cpu}");
    std::string text = minimalSpec("BuildArch: i386 noarch\n", "%package sub\nSummary: s\n"
                                                                "%description sub\nS\n");
    zolSpec spec = nullptr;
    // The spec that comes back is the one parsed again for noarch, so both of its packages have
    // that architecture.
    ASSERT_EQ(parse(text, &spec), 0) << errors();
    EXPECT_EQ(spec->recursing, 1);
    std::string out;
    for (Package p = spec->packages(); p; p = p->next)
        out += format(p->header, "%{NAME}.%{ARCH} ");
    EXPECT_EQ(out, "foo.noarch foo-sub.noarch ");
    // The new parse changes the target, which must be put back afterwards, also when no
    // architecture fits or the parse fails, as the cases below check.
    EXPECT_EQ(expand("%{_target_cpu}"), before);
    zolSpecFree(spec);

    gLog.clear();
    EXPECT_TRUE(parseFails(minimalSpec("BuildArch: sparc alpha\n")));
    EXPECT_EQ(errors(), "No compatible architectures found for build\n");
    EXPECT_EQ(expand("%{_target_cpu}"), before);

    gLog.clear();
    // Two architectures are listed, yet the unknown tag must be reported once.
    EXPECT_TRUE(parseFails(minimalSpec("BuildArch: noarch x86_64\nBogus: x\n")));
    EXPECT_EQ(errors(), "line 7: Unknown tag: Bogus: x\n");
    EXPECT_EQ(expand("%{_target_cpu}"), before);
}

std::vector<std::string> gShown;

int showPackage(zolQueryArgs *, zolts, Header h) {
    gShown.push_back(headerGetString(h, ZOLTAG_NAME));
    return 1; // results are not counted
}

TEST_F(SpecParse, SpecQueryThroughTheTransactionSet) {
    zolts ts = zoltsCreate();
    zolQueryArgs qva{};
    gShown.clear();
    std::string path = write("/specs/q.spec", minimalSpec("", "%package a\nSummary: a\n"
                                                              "%description a\nA\n"));
    EXPECT_EQ(zolQuerySpecFile(ts, &qva, path.c_str()), 1); // no output function
    // The field is an untyped pointer, so the compiler cannot check that showPackage has the
    // signature the query calls it with.
    qva.showPackage = reinterpret_cast<void *>(&showPackage);
    EXPECT_EQ(zolQuerySpecFile(ts, &qva, path.c_str()), 0);
    EXPECT_EQ(gShown, (std::vector<std::string>{"foo", "foo-a"}));
    // The query must not leave its spec in the transaction set.
    EXPECT_EQ(zoltsSpec(ts), nullptr);

    gLog.clear();
    std::string bad = write("/specs/bad.spec", "Name: foo\n");
    EXPECT_EQ(zolQuerySpecFile(ts, &qva, bad.c_str()), 1);
    EXPECT_NE(errors().find("query of specfile " + bad + " failed, can't parse\n"),
              std::string::npos);
    EXPECT_EQ(zolQuerySpecFile(ts, &qva, "/nonexistent/x.spec"), 1);

    EXPECT_EQ(zolParseSpecFile(ts, path.c_str(), nullptr, nullptr, 0, 1, 1), 0);
    // Setting a null spec hands back the stored one, which the test then owns and frees before the
    // set itself.
    zolSpec spec = static_cast<zolSpec>(zoltsSetSpec(ts, nullptr));
    ASSERT_NE(spec, nullptr);
    zolSpecFree(spec);
    zoltsFree(ts);
}

// The file name really contains %{x}. If the path were expanded, the parser would look for
// other.spec, which was not written. Cleaning only turns //./ into a single slash.
TEST_F(SpecParse, SpecPathIsCleanedNotExpanded) {
    write("/specs/%{x}.spec", minimalSpec());
    addMacro(nullptr, "x", nullptr, "other", ZOLMIL_SPEC);
    zolSpec spec = nullptr;
    std::string path = root + "/specs//./%{x}.spec";
    ASSERT_EQ(zolParseSpec(path.c_str(), "/", nullptr, 0, 1, 1, &spec), 0) << errors();
    EXPECT_EQ(spec->specFile, root + "/specs/%{x}.spec");
    zolSpecFree(spec);
}

} // namespace
