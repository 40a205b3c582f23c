// The %prep section turned into its script text (kept in the spec record,
// not in any header).
#include "core/zolfileutil.h"
#include "spec_fixture.h"

namespace {

using spectest::minimalSpec;
using spectest::SpecTest;
using spectest::gLog;

// Holds the paths and the permission command that the expected scripts are built from. They come
// from the same macros the parser uses, so the tests do not depend on the configured directories.
class SpecPrep : public SpecTest {
  protected:
    std::string builddir, src, fix;
    void SetUp() override {
        SpecTest::SetUp();
        // zolGenPath returns allocated memory, so the text is copied into the member and the
        // buffer released with zolFree.
        char *bd = zolGenPath("/", "%{_builddir}", "");
        builddir = bd;
        zolFree(bd);
        src = expand("%{_sourcedir}");
        fix = expand("%{_fixperms} .");
    }
    // The prep text of a spec with sources 0 to 2 and patches 1 to 3.
    std::string prep(const std::string &body, int force = 1, std::string *errs = nullptr) {
        std::string text = minimalSpec("Source0: http://x/foo-1.0.tar.gz\nSource1: extra.tar\n"
                                       "Source2: more.zip\nPatch1: p1.patch\nPatch2: p2.patch\n"
                                       "Patch3: p3.patch\n",
                                       "%prep\n" + body);
        zolSpec spec = nullptr;
        gLog.clear();
        if (parse(text, &spec, force) != 0) {
            if (errs)
                *errs = errors();
            return "FAIL";
        }
        // Errors are handed back after a successful parse too, because a forced parse logs a bad
        // line and goes on.
        if (errs)
            *errs = errors();
        // The text is copied out before zolSpecFree releases the record it belongs to.
        std::string out = spec->prep ? stringBufGet(spec->prep) : "";
        zolSpecFree(spec);
        return out;
    }
};

// The script enters the build directory, removes the old tree unless -D is given, unpacks source 0
// unless -T is given, enters the tree and fixes permissions. Sources given with -b are unpacked
// before entering the tree and those with -a after it. With -c the tree is made and entered first,
// so source 0 lands inside it. The tree is named name-version, here foo-1.0, unless -n says
// otherwise. Lines that are not %setup pass through unchanged, blank ones included.
TEST_F(SpecPrep, SetupForms) {
    // None of the source files exist in this test. The forced parse then writes a plain tar
    // command, even for a name ending in .gz.
    const std::string tar0 = "tar -xf " + src + "/foo-1.0.tar.gz\n";
    const std::string tar1 = "tar -xf " + src + "/extra.tar\n";
    const std::string cd = "cd '" + builddir + "'\n";
    struct Case {
        std::string body;
        std::string expect;
    } cases[] = {
        {"%setup -q\n", cd + "rm -rf 'foo-1.0'\n" + tar0 + "cd 'foo-1.0'\n" + fix + "\n"},
        {"%setup -q -n bar\n", cd + "rm -rf 'bar'\n" + tar0 + "cd 'bar'\n" + fix + "\n"},
        {"%setup -c -n bar\n",
         cd + "rm -rf 'bar'\nmkdir -p 'bar'\ncd 'bar'\n" + tar0 + fix + "\n"},
        {"%setup -T -a 1\n", cd + "rm -rf 'foo-1.0'\ncd 'foo-1.0'\n" + tar1 + fix + "\n"},
        {"%setup -q -b 1\n",
         cd + "rm -rf 'foo-1.0'\n" + tar0 + tar1 + "cd 'foo-1.0'\n" + fix + "\n"},
        {"%setup -D -T\n", cd + "cd 'foo-1.0'\n" + fix + "\n"},
        {"echo one\n\n%setup -q\necho two\n",
         "echo one\n\n" + cd + "rm -rf 'foo-1.0'\n" + tar0 + "cd 'foo-1.0'\n" + fix +
             "\necho two\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(prep(c.body), c.expect) << c.body;
    // The macro holds the directory of the latest %setup. The rows with "-n bar" ran earlier, so a
    // new last row with another name would change this value.
    EXPECT_EQ(expand("%{buildsubdir}"), "foo-1.0");
}

// Tar turns verbose when the log mask lets info messages through and -q is absent.
TEST_F(SpecPrep, VerboseTarOptionsUnlessQuiet) {
    uint32_t old = zollogSetMask(ZOLLOG_UPTO(ZOLLOG_INFO));
    std::string out = prep("%setup\n");
    std::string quiet = prep("%setup -q\n");
    // The mask is restored before the checks, so that a failure here cannot change the output that
    // later tests see.
    zollogSetMask(old);
    EXPECT_NE(out.find("tar -xvvf "), std::string::npos) << out;
    EXPECT_NE(quiet.find("tar -xf "), std::string::npos) << quiet;
}

TEST_F(SpecPrep, UnpackByCompressionWhenNotForced) {
    // The explicit length keeps the null bytes; without it the string would end at the first of
    // them.
    write("/usr/src/zol/SOURCES/foo-1.0.tar.gz", std::string("\x1f\x8b\x08\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    write("/usr/src/zol/SOURCES/more.zip", "PK\x03\x04 and more bytes");
    zolSpec spec = nullptr;
    ASSERT_EQ(parse(minimalSpec("Source0: foo-1.0.tar.gz\nSource2: more.zip\n"), &spec, 0), 0)
        << errors();
    // The second argument is the source number. The result is allocated and released by the caller
    // with zolFree. A gzip file is piped into tar, while unzip unpacks by itself. The lines after
    // the command stop the script on failure; for the pipeline, $? is the status of tar.
    char *gz = unpackCommandText(spec, 0, 1);
    ASSERT_NE(gz, nullptr) << errors();
    EXPECT_EQ(std::string(gz), "gzip -dc '" + src + "/foo-1.0.tar.gz' | tar -xf - \n"
                               "STATUS=$?\nif [ $STATUS -ne 0 ]; then\n  exit $STATUS\nfi");
    zolFree(gz);
    char *zip = unpackCommandText(spec, 2, 1);
    ASSERT_NE(zip, nullptr) << errors();
    EXPECT_EQ(std::string(zip), "unzip -qq '" + src + "/more.zip'\n"
                                "STATUS=$?\nif [ $STATUS -ne 0 ]; then\n  exit $STATUS\nfi");
    zolFree(zip);
    gLog.clear();
    // An unknown source number gives a null pointer and one logged error.
    EXPECT_EQ(unpackCommandText(spec, 7, 1), nullptr);
    EXPECT_EQ(errors(), "No source number 7\n");
    zolSpecFree(spec);
}

// A patch number may be joined to the word, as in %patch3, or follow -P, where several numbers
// share the same options. Without options the strip level is 0 and the fuzz 0. The order of
// options in the output is fixed and does not follow the %patch line.
TEST_F(SpecPrep, PatchesWhenNotForced) {
    // The patches must exist, since a parse that is not forced fails on a missing one.
    for (const char *p : {"p1.patch", "p2.patch", "p3.patch"})
        write(std::string("/usr/src/zol/SOURCES/") + p, "--- a\n+++ b\n");
    std::string errs;
    std::string out = prep("%patch3\n%patch -P 1 2 -p1 -b .orig -R -E -F 2 -d sub\n", 0, &errs);
    // The command that prints a patch comes from the uncompress macro, so the expected text is
    // made with the same macro on the same path.
    std::string cat3 = expand(("%{uncompress: " + src + "/p3.patch}").c_str());
    std::string cat1 = expand(("%{uncompress: " + src + "/p1.patch}").c_str());
    std::string cat2 = expand(("%{uncompress: " + src + "/p2.patch}").c_str());
    EXPECT_EQ(out, "echo \"Patch #3 (p3.patch):\"\n" + cat3 + " | patch -s -p0  --fuzz=0\n\n" +
                       "echo \"Patch #1 (p1.patch):\"\n" + cat1 +
                       " | patch -s -p1 -b --suffix .orig --fuzz=2 -d sub -R -E\n\n" +
                       "echo \"Patch #2 (p2.patch):\"\n" + cat2 +
                       " | patch -s -p1 -b --suffix .orig --fuzz=2 -d sub -R -E\n\n")
        << errs;
}

TEST_F(SpecPrep, ForcedRulesAndErrors) {
    std::string errs;
    // Forced: %patch adds nothing and a failing line is only logged.
    EXPECT_EQ(prep("%patch1\n%patch\necho kept\n", 1, &errs), "echo kept\n");
    EXPECT_EQ(errs, "%patch without corresponding \"Patch:\" tag\n");
    EXPECT_EQ(prep("%setup -a x\necho kept\n", 1, &errs), "echo kept\n");
    EXPECT_EQ(errs, "line 17: Bad arg to %setup: x\n");
    EXPECT_EQ(prep("%setup -a 9\n", 1, &errs), "");
    EXPECT_EQ(errs, "No source number 9\n");
    EXPECT_EQ(prep("%setup -Z\n", 1, &errs), "");
    EXPECT_NE(errs.find("line 16: Bad %setup option -Z: "), std::string::npos) << errs;
    EXPECT_EQ(prep("%patch -P x\n", 1, &errs), "");
    EXPECT_EQ(errs, "Invalid patch number x: %patch -P x\n");
    EXPECT_EQ(prep("%patch -P 9\n", 1, &errs), "");
    EXPECT_EQ(errs, "No patch number 9\n");

    // Not forced: the same failures end the parse.
    EXPECT_EQ(prep("%setup -a x\n", 0, &errs), "FAIL");
    // No patch file is written in this test, so the patch cannot be opened.
    EXPECT_EQ(prep("%patch1\n", 0, &errs), "FAIL");
    EXPECT_NE(errs.find("Bad source: " + src + "/p1.patch: No such file or directory\n"),
              std::string::npos)
        << errs;

    zolSpec spec = nullptr;
    gLog.clear();
    EXPECT_TRUE(parseFails(minimalSpec("", "%prep\n%prep\n")));
    EXPECT_EQ(errors(), "line 10: second %prep\n");
    gLog.clear();
    // A %setup without a Source tag logs an error, yet the parse returns 0 and leaves a record to
    // free.
    EXPECT_EQ(parse(minimalSpec("", "%prep\n%setup\n"), &spec), 0);
    EXPECT_EQ(errors(), "No \"Source:\" tag in the spec file\n");
    zolSpecFree(spec);
}

} // namespace
