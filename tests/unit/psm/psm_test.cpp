// The package state machine through whole runs: what each mode writes to
// disk and to the database, the progress events, the payload layers, the
// replaced-file marks, source packages, and its own tables and traces.
#include "tests/unit/run/run_fixture.h"

#include "core/zolmacro.h"
#include "lib/psm_internal.h"
#include "lib/zolfi.h"
#include "lib/zolte_internal.h"
#include "lib/zoltd_owned.h"

namespace {

using runfix::Event;
using runfix::Outcome;
using runfix::Texts;

class Psm : public runfix::Run {
  protected:
    // The version goes into both the package version and the content of f, so reading f tells
    // which version is on disk: '1.0' gives "v1.0\n". The %post script appends to the log instead
    // of overwriting it, so the log holds one line per run. The text in more is pasted right after
    // the scripts argument and must therefore begin with a comma.
    std::string pkgA(const std::string &version = "1.0", const std::string &more = "") {
        return pkg("Pkg('a', '" + version + "', '1', files=[File('/@unixroot/opt/a/f', 'v" +
                   version + "\\n'), File('/@unixroot/opt/a/g', 'g'), "
                   "File('/@unixroot/opt/a/d', kind='dir')], "
                   "scripts={'post': 'echo post >> \"$UNIXROOT/log\"'}" + more + ")");
    }
    // Keeps only the start, progress, stop and unpack-error events, in the order they arrived, so
    // that a test can assert the exact number and sequence without being upset by other callbacks.
    std::vector<Event> progress(const Outcome &o) {
        std::vector<Event> out;
        for (const Event &e : o.events)
            if (e.what & (ZOLCALLBACK_INST_START | ZOLCALLBACK_INST_PROGRESS |
                          ZOLCALLBACK_UNINST_START | ZOLCALLBACK_UNINST_STOP |
                          ZOLCALLBACK_UNPACK_ERROR))
                out.push_back(e);
        return out;
    }
    // Temporary names are recognised by the semicolon in them. The lines keep their trailing
    // newline, which does no harm because the callers look only at how many there are.
    std::vector<std::string> tempFiles() {
        std::vector<std::string> out;
        FILE *p = popen(("cd '" + dir_ + "' && find . -name '*;*' | sort").c_str(), "r");
        char line[4096];
        while (p && std::fgets(line, sizeof line, p))
            out.push_back(line);
        if (p)
            pclose(p);
        return out;
    }
};

TEST_F(Psm, ReinstallKeepsOneRecord) {
    std::string a = pkgA();
    ASSERT_EQ(install({a}).rc, 0);
    // Spoils the installed content first, so that finding "v1.0\n" afterwards proves that the
    // second install wrote the file again.
    write("/@unixroot/opt/a/f", "changed");
    // The filter is what lets the same version through. The next test runs the same sequence
    // without it and gets a problem instead.
    Outcome o = install({a}, 0, ZOLPROB_FILTER_REPLACEPKG);
    ASSERT_EQ(o.rc, 0) << o.log;
    EXPECT_EQ(installed(), Texts{"a-1.0-1.i386"});
    EXPECT_EQ(read("/@unixroot/opt/a/f"), "v1.0\n");
    // One line from each install: a reinstall runs %post again.
    EXPECT_EQ(read("/@unixroot/log"), "post\npost\n");
}

TEST_F(Psm, AlreadyInstalledWithoutTheFilter) {
    std::string a = pkgA();
    ASSERT_EQ(install({a}).rc, 0);
    Outcome o = install({a});
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.problems, Texts{"package a-1.0-1.i386 is already installed"});
    // Still a single line, so the refused install stopped before its script ran.
    EXPECT_EQ(read("/@unixroot/log"), "post\n");
}

TEST_F(Psm, PackageWithoutFiles) {
    Outcome o = install({pkg("Pkg('n', '1', '1', scripts={'post': 'echo post > \"$UNIXROOT/log\"'})")});
    ASSERT_EQ(o.rc, 0) << o.log;
    std::vector<Event> p = progress(o);
    // Even with nothing to unpack, a front end gets a full bar: first 0 of 100, then 100 of 100.
    // The total is never 0 here, so a percentage can be computed from it.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].what, ZOLCALLBACK_INST_START);
    EXPECT_EQ(p[0].amount, 0u);
    EXPECT_EQ(p[0].total, 100u);
    EXPECT_EQ(p[1].what, ZOLCALLBACK_INST_PROGRESS);
    EXPECT_EQ(p[1].amount, 100u);
    EXPECT_EQ(p[1].total, 100u);
    EXPECT_EQ(read("/@unixroot/log"), "post\n");
    EXPECT_EQ(installed(), Texts{"n-1-1.i386"});
}

// One transaction mode and what it must leave behind. Each bool is an expectation checked after
// the run, not an input to it.
struct ModeCase {
    const char *what;
    zoltransFlags flags;
    bool files;     // the real names are there
    bool recorded;  // the database holds the package
    bool scripts;   // %post ran
    bool temps;     // files under their temporary names
};

TEST_F(Psm, Modes) {
    // The last two rows differ by APPLYONLY and the script mask. With PKGCOMMIT alone the files
    // end under their real names, while adding APPLYONLY leaves them under temporary names
    // although the package is already recorded. JUSTDB is the reverse of a file install: a record,
    // but nothing on disk.
    const std::vector<ModeCase> cases = {
        {"plain", 0, true, true, true, false},
        {"test", ZOLTRANS_FLAG_TEST, false, false, false, false},
        {"justdb", ZOLTRANS_FLAG_JUSTDB, false, true, false, false},
        {"noscripts", ZOLTRANS_FLAG_NOSCRIPTS, true, true, false, false},
        {"pkgcommit", ZOLTRANS_FLAG_PKGCOMMIT, true, true, true, false},
        {"apply", ZOLTRANS_FLAG_PKGCOMMIT | ZOLTRANS_FLAG_APPLYONLY | ZOLTRANS_NOSCRIPTS_MASK, false,
         true, false, true},
    };
    // One package file serves every mode, which is why each round has to undo its own traces
    // before the next.
    std::string a = pkgA();
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = install({a}, c.flags);
        EXPECT_EQ(o.rc, 0) << o.log;
        EXPECT_EQ(exists("/@unixroot/opt/a/f"), c.files);
        EXPECT_EQ(exists("/@unixroot/opt/a/g"), c.files);
        EXPECT_EQ(installed(), c.recorded ? Texts{"a-1.0-1.i386"} : Texts{});
        EXPECT_EQ(read("/@unixroot/log"), c.scripts ? "post\n" : "<missing>");
        // Two stands for the regular files f and g. The directory d does not get a temporary name,
        // so it is not counted.
        EXPECT_EQ(tempFiles().size(), c.temps ? 2u : 0u);
        // Removes the files and the log by hand, since a leftover f or log line would make the
        // next mode look as if it had written them.
        sh("rm -rf '" + dir_ + "/opt' '" + dir_ + "/log'");
        // The record has to go too, or the next install of the same version would be refused as
        // already installed. JUSTDB is enough because the files were removed just above.
        if (c.recorded)
            ASSERT_EQ(erase({"a"}, ZOLTRANS_FLAG_JUSTDB).rc, 0);
    }
}

struct PayloadCase {
    const char *what;
    const char *pkg;
    int rc;
};

TEST_F(Psm, PayloadCompressors) {
    // The third row wraps the header_entries method of the package so that entries numbered 1125
    // are left out when the header is built. In Python setattr returns None, so the lambda builds
    // the pair (None, p) and takes element 1 to hand back the package itself. The payload stays as
    // in the first row, and it must still unpack.
    const std::vector<PayloadCase> cases = {
        {"gzip", "Pkg('a', '1', '1', files=[File('/@unixroot/opt/a/f', 'x')])", 0},
        {"bzip2", "Pkg('a', '1', '1', compressor='bzip2', files=[File('/@unixroot/opt/a/f', 'x')])",
         0},
        {"no compressor tag is gzip",
         "(lambda p: (setattr(p, 'header_entries', (lambda f: lambda: "
         "[e for e in f() if e[0] != 1125])(p.header_entries)), p)[1])"
         "(Pkg('a', '1', '1', files=[File('/@unixroot/opt/a/f', 'x')]))",
         0},
        {"unknown compressor", "Pkg('a', '1', '1', compressor='lzma', "
                               "files=[File('/@unixroot/opt/a/f', 'x')])",
         -1},
    };
    for (const PayloadCase &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = install({pkg(c.pkg)});
        EXPECT_EQ(o.rc, c.rc) << o.log;
        EXPECT_EQ(read("/@unixroot/opt/a/f"), c.rc == 0 ? "x" : "<missing>");
        // A failed unpack must leave nothing: no record, no file under its real or temporary name.
        // The failure is told once through the callback and once in the log.
        if (c.rc != 0) {
            EXPECT_TRUE(has(o.log, "error: unpacking of archive failed")) << o.log;
            EXPECT_EQ(count(o, ZOLCALLBACK_UNPACK_ERROR), 1);
            EXPECT_EQ(installed(), Texts{});
            EXPECT_TRUE(tempFiles().empty());
        } else {
            // A full erase, files included, because the last row expects f to be missing and would
            // otherwise find the copy from an earlier row.
            ASSERT_EQ(erase({"a"}).rc, 0);
        }
    }
}

TEST_F(Psm, EraseEventsAndFiles) {
    ASSERT_EQ(install({pkgA()}).rc, 0);
    Outcome o = erase({"a"});
    ASSERT_EQ(o.rc, 0) << o.log;
    std::vector<Event> p = progress(o);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].what, ZOLCALLBACK_UNINST_START);
    // Erasing counts down where installing counts up. The start event has 3 of 3, for f, g and the
    // directory d, and the stop event has 0 of 3.
    EXPECT_EQ(p[0].amount, 3u);
    EXPECT_EQ(p[0].total, 3u);
    EXPECT_EQ(p[1].what, ZOLCALLBACK_UNINST_STOP);
    EXPECT_EQ(p[1].amount, 0u);
    EXPECT_EQ(p[1].total, 3u);
    EXPECT_FALSE(exists("/@unixroot/opt/a/f"));
    EXPECT_FALSE(exists("/@unixroot/opt/a/d"));
    EXPECT_EQ(installed(), Texts{});
}

TEST_F(Psm, EraseApplyOnlyKeepsFilesAndRecord) {
    ASSERT_EQ(install({pkgA()}).rc, 0);
    // With this flag alone the erase reports success yet removes neither files nor record.
    ASSERT_EQ(erase({"a"}, ZOLTRANS_FLAG_APPLYONLY).rc, 0);
    EXPECT_TRUE(exists("/@unixroot/opt/a/f"));
    EXPECT_EQ(installed(), Texts{"a-1.0-1.i386"});
}

TEST_F(Psm, ThreadsGiveTheSameResult) {
    _psm_threads = 1;
    Outcome o = install({pkgA()});
    // The switch is global, so it is reset before the first assertion. A failing ASSERT returns
    // from the test at once and would leave threads on for the tests that follow.
    _psm_threads = 0;
    ASSERT_EQ(o.rc, 0) << o.log;
    EXPECT_EQ(read("/@unixroot/opt/a/f"), "v1.0\n");
    EXPECT_EQ(installed(), Texts{"a-1.0-1.i386"});
}

TEST_F(Psm, MarkReplacedFiles) {
    ASSERT_EQ(install({pkgA()}).rc, 0);
    Header old = installedHeader("a");
    ASSERT_NE(old, nullptr);
    // The record number is taken while the header is still held. It identifies the installed
    // package in the replaced-file entries below.
    uint32_t rec = headerGetInstance(old);
    headerFree(old);

    zolts ts = newSet(0);
    // No O_CREAT is needed, as the install above has already made the database.
    ASSERT_EQ(zoltsOpenDB(ts, O_RDWR), 0);
    // Package b is never installed. It only supplies a transaction element whose file states can
    // carry the marks.
    ASSERT_EQ(addFile(ts, pkg("Pkg('b', '1', '1')"), 0), 0);
    zolte te = zoltsElement(ts, 0);
    zolfs fs = zolteGetFileStates(te);
    // Files 0 and 2 of the installed package, and numbers it does not have.
    zolfsAddReplaced(fs, 0, static_cast<int32_t>(rec), 0);
    zolfsAddReplaced(fs, 0, static_cast<int32_t>(rec), 2);
    // The package has three files, so index 7 lies past the end and -1 before the start, and
    // record rec + 100 does not exist. All three must be passed over without turning the result
    // into a failure or touching the valid marks.
    zolfsAddReplaced(fs, 0, static_cast<int32_t>(rec), 7);
    zolfsAddReplaced(fs, 0, static_cast<int32_t>(rec), -1);
    zolfsAddReplaced(fs, 0, static_cast<int32_t>(rec + 100), 0);
    zolpsm psm = zolpsmNew(ts, te);
    EXPECT_EQ(markReplacedFiles(psm), 0);
    zolpsmFree(psm);
    zoltsFree(ts);

    // Fetches the header again after the set is freed, so the states checked are those stored in
    // the database and not a copy in memory.
    Header h = installedHeader("a");
    ASSERT_NE(h, nullptr);
    TdPtr td = fetchOwned(h, ZOLTAG_FILESTATES);
    ASSERT_TRUE(td);
    // Fatal on purpose: the three reads below are in range only when there are exactly three
    // states.
    ASSERT_EQ(td->count, 3u);
    auto *s = static_cast<const char *>(td->data);
    // Sorted by path: d, f, g.
    EXPECT_EQ(s[0], ZOLFILE_STATE_REPLACED);
    EXPECT_EQ(s[1], ZOLFILE_STATE_NORMAL);
    EXPECT_EQ(s[2], ZOLFILE_STATE_REPLACED);
    headerFree(h);
}

TEST_F(Psm, SourcePackage) {
    std::string src = pkg("Pkg('s', '1', '1', source_package=False, "
                          "files=[File('/s.tar', 'tarball'), File('/s.spec', 'Name: s\\n')])",
                          "lead={'name': 's-1-1', 'type': 1}");
    zolts ts = newSet(0);
    // Nothing has been installed in this test yet, so the database has to be created here. It is
    // still expected to be empty at the end, since a source package is unpacked but not recorded.
    ASSERT_EQ(zoltsOpenDB(ts, O_RDWR | O_CREAT), 0);
    FD_t fd = Fopen(src.c_str(), "r.ufdio");
    ASSERT_NE(fd, nullptr);
    // Both start as null so that the checks show what the call set. The path of the spec file is
    // handed over to the caller, who releases it with zolFree, while the cookie stays null for
    // this package.
    char *spec = nullptr;
    char *cookie = nullptr;
    zolRC rc = zolInstallSourcePackage(ts, fd, &spec, &cookie);
    Fclose(fd);
    EXPECT_EQ(rc, ZOLRC_OK);
    ASSERT_NE(spec, nullptr);
    EXPECT_STREQ(spec, "/@unixroot/usr/src/zol/SPECS/s.spec");
    EXPECT_EQ(cookie, nullptr);
    // The files are sorted by kind: s.spec goes to SPECS and s.tar to SOURCES, whatever directory
    // they were packed with.
    EXPECT_EQ(read("/@unixroot/usr/src/zol/SPECS/s.spec"), "Name: s\n");
    EXPECT_EQ(read("/@unixroot/usr/src/zol/SOURCES/s.tar"), "tarball");
    // The call leaves no element behind in the caller's set, and the refusal cases check the same
    // after a failure.
    EXPECT_EQ(zoltsNElements(ts), 0);
    zolFree(spec);
    zoltsFree(ts);
    EXPECT_EQ(installed(), Texts{});
}

TEST_F(Psm, SourcePackageRefusals) {
    struct Case {
        const char *pkg;
        const char *lead;
        const char *message;
    } cases[] = {
        {"Pkg('b', '1', '1')", "", "error: source package expected, binary found\n"},
        {"Pkg('s', '1', '1', source_package=False, files=[File('/s.tar', 'x')])",
         "lead={'name': 's-1-1', 'type': 1}",
         "error: source package contains no .spec file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pkg);
        std::string path = pkg(c.pkg, c.lead);
        zolts ts = newSet(0);
        FD_t fd = Fopen(path.c_str(), "r.ufdio");
        std::string log;
        // The callback is a plain function pointer, so the lambda cannot capture and the string
        // travels through the data argument. The level prefix is put in front, which is where
        // "error: " in the expected messages comes from.
        zollogCallback old = zollogSetCallback(
            [](zollogRec *rec, void *data) {
                *static_cast<std::string *>(data) +=
                    std::string(zollogLevelPrefix(rec->level)) + rec->message;
                return 0;
            },
            &log);
        // Null for both outputs is allowed when the caller does not want them.
        EXPECT_EQ(zolInstallSourcePackage(ts, fd, nullptr, nullptr), ZOLRC_FAIL);
        // Must happen before log goes out of scope at the end of the round, or a later message
        // would be appended to a destroyed string.
        zollogSetCallback(old, nullptr);
        Fclose(fd);
        EXPECT_TRUE(has(log, c.message)) << log;
        EXPECT_EQ(zoltsNElements(ts), 0);
        zoltsFree(ts);
    }
}

TEST(PsmTables, StageNames) {
    const std::vector<std::pair<int, const char *>> names = {
        {0, "unknown"}, {1, "init"},       {2, "pre"},        {3, "process"},   {4, "post"},
        {5, "undo"},    {6, "fini"},       {7, "  install"},  {8, "    erase"}, {10, "   commit"},
        {17, "create"}, {22, "notify"},    {23, "destroy"},   {25, "commit"},   {51, "chrootin"},
        {52, "chrootout"}, {53, "script"}, {54, "triggers"},  {55, "immedtriggers"},
        {56, "zolioflags"}, {98, "zoldbadd"}, {99, "zoldbremove"}, {9, "???"}, {100, "???"},
    };
    for (const auto &[code, name] : names)
        EXPECT_STREQ(pkgStageString(code), name) << code;
}

TEST(PsmTables, VersionCompareHeaders) {
    // A missing epoch equals epoch 0, and the epoch decides before the version: 1:1.0 is newer
    // than 9.0 without one. Digits compare as numbers, so release 2 is older than 10 and epoch 2
    // older than 10.
    struct Case {
        int e1; // -1: no epoch
        const char *v1, *r1;
        int e2;
        const char *v2, *r2;
        int rc;
    } cases[] = {
        {-1, "1.0", "1", -1, "1.0", "1", 0},   {-1, "1.0", "1", 0, "1.0", "1", 0},
        {1, "1.0", "1", -1, "9.0", "1", 1},    {-1, "1.0", "1", -1, "1.1", "1", -1},
        {-1, "1.0", "2", -1, "1.0", "10", -1}, {2, "1", "1", 10, "1", "1", -1},
    };
    for (const Case &c : cases) {
        Header a = headerNew(), b = headerNew();
        auto fill = [](Header h, int e, const char *v, const char *r) {
            if (e >= 0) {
                uint32_t ep = static_cast<uint32_t>(e);
                headerPutUint32(h, ZOLTAG_EPOCH, &ep, 1);
            }
            headerPutString(h, ZOLTAG_VERSION, v);
            headerPutString(h, ZOLTAG_RELEASE, r);
        };
        fill(a, c.e1, c.v1, c.r1);
        fill(b, c.e2, c.v2, c.r2);
        EXPECT_EQ(zolVersionCompareHeaders(a, b), c.rc) << c.v1 << "-" << c.r1 << " " << c.v2;
        // Swapping the operands must flip the sign, which catches a rule applied to one side only.
        EXPECT_EQ(zolVersionCompareHeaders(b, a), -c.rc);
        headerFree(a);
        headerFree(b);
    }
}

TEST(PsmTables, DefineMacros) {
    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, "pkg");
    headerPutString(h, ZOLTAG_VERSION, "2.5");
    uint32_t e = 3;
    headerPutUint32(h, ZOLTAG_EPOCH, &e, 1);
    // A tag the header lacks leaves its macro as it was.
    addMacro(nullptr, "release", nullptr, "kept", -1);
    zolpsmDefineMacros(h);
    // The header has no release, so the value set beforehand must show through as "kept" beside
    // the three taken from the header.
    char *s = zolExpand("%{name}|%{version}|%{epoch}|%{release}", nullptr);
    EXPECT_STREQ(s, "pkg|2.5|3|kept");
    zolFree(s);
    // These macros are global and would otherwise be seen by later tests. This also removes the
    // release macro that the test itself added.
    for (const char *m : {"name", "version", "epoch", "release"})
        delMacro(nullptr, m);
    headerFree(h);
}

TEST(PsmTables, ReferenceTrace) {
    zolts ts = zoltsCreate();
    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, "t");
    headerPutString(h, ZOLTAG_VERSION, "1");
    headerPutString(h, ZOLTAG_RELEASE, "1");
    zolte te = zolteNew(ts, h, TR_ADDED, nullptr, nullptr);
    // Set before the capture starts and cleared after it ends, so the trace covers just the calls
    // in between.
    _psm_debug = -1;
    testing::internal::CaptureStderr();
    zolpsm psm = zolpsmNew(ts, te);
    zolpsmLink(psm, "here");
    // Two frees match two references, one from zolpsmNew and one from zolpsmLink. Only the second
    // releases the object.
    zolpsmFree(psm);
    zolpsmFree(psm);
    std::string err = testing::internal::GetCapturedStderr();
    _psm_debug = 0;
    char line[160];
    std::string expect;
    // The link line shows the count after the increase, the free lines show it before the
    // decrease, so the sequence is 2, 2, 1. zolpsmNew itself prints nothing. The place after "at:"
    // is compared literally, so changing it in the trace breaks this test.
    std::snprintf(line, sizeof line, "--> psm %p ++ 2 here\n", static_cast<void *>(psm));
    expect += line;
    std::snprintf(line, sizeof line, "--> psm %p -- 2: zolpsmFree at: psm:1091\n",
                  static_cast<void *>(psm));
    expect += line;
    std::snprintf(line, sizeof line, "--> psm %p -- 1: zolpsmFree at: psm:1101\n",
                  static_cast<void *>(psm));
    expect += line;
    EXPECT_EQ(err, expect);
    zolteFree(te);
    headerFree(h);
    zoltsFree(ts);
}

} // namespace
