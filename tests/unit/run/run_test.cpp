// The transaction run: its results, the sanity problems and their filter
// bits, the transaction scriptlets, failures of one element among
// several, and runs below another root.
#include "tests/unit/run/run_fixture.h"

#include <sys/wait.h>

namespace {

using runfix::Outcome;
using runfix::Texts;

class RunTest : public runfix::Run {
  protected:
    std::string lockFile() { return "/@unixroot/var/lib/zol/.zol.lock"; }
    std::string log() { return read("/@unixroot/log"); }
    // Scriptlet text that adds a line to the file log() reads: rec("post") gives echo post $1 >>
    // "$UNIXROOT/log". UNIXROOT comes from the environment SetUp() prepared. The argument must
    // hold no single quote, since tests put the text inside a single-quoted Python string.
    static std::string rec(const std::string &what) {
        return "echo " + what + " $1 >> \"$UNIXROOT/log\"";
    }
};

// An empty set is turned away with -1 before the lock file or the database is made.
TEST_F(RunTest, EmptySetTakesNoLock) {
    zolts ts = newSet(0);
    EXPECT_EQ(zoltsRun(ts, nullptr, 0), -1);
    zoltsFree(ts);
    EXPECT_FALSE(exists(lockFile()));
    EXPECT_FALSE(exists("/@unixroot/var/lib/zol/Packages"));
}

TEST_F(RunTest, TestModeChangesNothing) {
    ASSERT_EQ(install({pkg("Pkg('z', '1', '1')")}).rc, 0);
    // Installing z left a lock file; it is removed so that one found later can come only from the
    // test-mode run. Plain rm also fails if z had made none.
    sh("rm '" + host(lockFile()) + "'");
    Outcome o = install({pkg("Pkg('a', '1', '1', files=[File('/@unixroot/opt/a/f', 'x')], "
                             "scripts={'pretrans': '" + rec("pretrans") + "', 'pre': '" +
                             rec("pre") + "', 'posttrans': '" + rec("posttrans") + "'})")},
                        ZOLTRANS_FLAG_TEST);
    EXPECT_EQ(o.rc, 0) << o.log;
    EXPECT_FALSE(exists(lockFile()));
    EXPECT_FALSE(exists("/@unixroot/opt/a/f"));
    EXPECT_EQ(log(), "<missing>");
    EXPECT_EQ(installed(), Texts{"z-1-1.i386"});
}

// With this flag the result is 2 while the list of problems is empty, so a positive rc alone does
// not mean that problems were found.
TEST_F(RunTest, BuildProblemsOnly) {
    Outcome o = install({pkg("Pkg('a', '1', '1', files=[File('/@unixroot/opt/a/f', 'x')])"),
                         pkg("Pkg('b', '1', '1')")},
                        ZOLTRANS_FLAG_BUILD_PROBS);
    EXPECT_EQ(o.rc, 2);
    EXPECT_EQ(o.problems, Texts{});
    EXPECT_FALSE(exists("/@unixroot/opt/a/f"));
    EXPECT_EQ(installed(), Texts{});
}

struct SanityCase {
    const char *what;
    std::vector<std::string> before; // installed first
    std::string pkg;
    zolprobFilterFlags filter;
    Texts problems;
};

TEST_F(RunTest, SanityProblems) {
    // In the epoch case 1:1-1 is newer than 2-1, because the epoch is compared first and a package
    // without one counts as 0.
    const std::vector<SanityCase> cases = {
        {"architecture", {}, "Pkg('a', '1', '1', arch='sparc')", 0,
         {"package a-1-1.sparc is intended for a sparc architecture"}},
        {"architecture ignored", {}, "Pkg('a', '1', '1', arch='sparc')",
         ZOLPROB_FILTER_IGNOREARCH, {}},
        {"operating system", {}, "Pkg('a', '1', '1', os_='irix')", 0,
         {"package a-1-1.i386 is intended for a irix operating system"}},
        {"operating system ignored", {}, "Pkg('a', '1', '1', os_='irix')",
         ZOLPROB_FILTER_IGNOREOS, {}},
        {"newer installed", {"Pkg('a', '2', '1')"}, "Pkg('a', '1', '1')", 0,
         {"package a-2-1.i386 (which is newer than a-1-1.i386) is already installed"}},
        {"newer installed, old package allowed", {"Pkg('a', '2', '1')"}, "Pkg('a', '1', '1')",
         ZOLPROB_FILTER_OLDPACKAGE, {}},
        {"epoch makes the installed one newer", {"Pkg('a', '1', '1', epoch=1)"},
         "Pkg('a', '2', '1')", 0,
         {"package a-1:1-1.i386 (which is newer than a-2-1.i386) is already installed"}},
        {"same version", {"Pkg('a', '1', '1')"}, "Pkg('a', '1', '1')", 0,
         {"package a-1-1.i386 is already installed"}},
        {"same version, replace allowed", {"Pkg('a', '1', '1')"}, "Pkg('a', '1', '1')",
         ZOLPROB_FILTER_REPLACEPKG, {}},
        {"older installed", {"Pkg('a', '1', '1')"}, "Pkg('a', '2', '1')", 0, {}},
    };
    for (const SanityCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the database between cases, so that packages of one case are not seen by the
        // next. The patterns leave the hidden lock file in place, and -f accepts that nothing
        // matches in the first round.
        sh("rm -rf '" + dir_ + "/var/lib/zol'/[A-Z]* '" + dir_ + "/var/lib/zol/__db'*");
        Texts before;
        for (const std::string &b : c.before)
            before.push_back(pkg(b));
        if (!before.empty())
            ASSERT_EQ(install(before, ZOLTRANS_FLAG_JUSTDB).rc, 0);
        Outcome o = install({pkg(c.pkg)}, ZOLTRANS_FLAG_JUSTDB, c.filter);
        EXPECT_EQ(o.problems, c.problems) << o.log;
        EXPECT_EQ(o.rc, c.problems.empty() ? 0 : 1) << o.log;
    }
}

TEST_F(RunTest, SameVersionOtherArchWithColour) {
    ASSERT_EQ(install({pkg("Pkg('a', '1', '1')")}, ZOLTRANS_FLAG_JUSTDB).rc, 0);
    // Built by hand because install() has no way to set the colour between making the set and
    // running it. With colour 3, the installed i386 package of the same version does not bring the
    // "already installed" problem for the noarch one.
    zolts ts = newSet(ZOLTRANS_FLAG_JUSTDB);
    zoltsSetColor(ts, 3);
    ASSERT_EQ(addFile(ts, pkg("Pkg('a', '1', '1', arch='noarch')"), 0), 0);
    Outcome o = runSet(ts, 0);
    zoltsFree(ts);
    EXPECT_EQ(o.problems, Texts{});
    EXPECT_EQ(o.rc, 0) << o.log;
}

TEST_F(RunTest, PretransSkippedWhenSanityProblemsStop) {
    Outcome o = install({pkg("Pkg('a', '1', '1', arch='sparc', scripts={'pretrans': '" +
                             rec("pretrans") + "'})")});
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(log(), "<missing>");
}

TEST_F(RunTest, TransactionScriptsAroundTheElements) {
    Outcome o = install({pkg("Pkg('a', '1', '1', scripts={'pretrans': '" + rec("pretrans") +
                             "', 'post': '" + rec("post") + "', 'posttrans': '" + rec("posttrans") +
                             "'})")});
    ASSERT_EQ(o.rc, 0) << o.log;
    // All three append to one file, so the text shows the order as well. The number is $1: 1 for
    // post on a first install, 0 for the two transaction scriptlets.
    EXPECT_EQ(log(), "pretrans 0\npost 1\nposttrans 0\n");
}

// Package a goes through its upgrade although b fails in pre; b keeps its old version, files and
// record, because the erase of b-1-1 is dropped along with the install of b-2-1.
TEST_F(RunTest, SecondOfTwoFails) {
    ASSERT_EQ(install({pkg("Pkg('a', '1', '1', files=[File('/@unixroot/opt/a1', 'a1')])"),
                       pkg("Pkg('b', '1', '1', files=[File('/@unixroot/opt/b1', 'b1')])")})
                  .rc,
              0);
    Outcome o = install({pkg("Pkg('a', '2', '1', files=[File('/@unixroot/opt/a2', 'a2')], "
                             "scripts={'posttrans': '" + rec("posttrans-a") + "'})"),
                         pkg("Pkg('b', '2', '1', files=[File('/@unixroot/opt/b2', 'b2')], "
                             "scripts={'pre': 'exit 1', 'posttrans': '" + rec("posttrans-b") +
                             "'})")},
                        0, 0, true);
    EXPECT_EQ(o.rc, -1) << o.log;
    // Record order: b-1-1 still has the record from the first run, while a-2-1 got a later one.
    EXPECT_EQ(installed(), (Texts{"b-1-1.i386", "a-2-1.i386"}));
    EXPECT_EQ(read("/@unixroot/opt/a2"), "a2");
    EXPECT_FALSE(exists("/@unixroot/opt/a1"));
    EXPECT_EQ(read("/@unixroot/opt/b1"), "b1");
    EXPECT_FALSE(exists("/@unixroot/opt/b2"));
    // The transaction scriptlets after a failure: only of what did not fail.
    EXPECT_EQ(log(), "posttrans-a 0\n");
    EXPECT_TRUE(has(o.log, "error:   install: %pre scriptlet failed (2), skipping b-2-1\n"))
        << o.log;
}

// Both packages share name, version, release and path and differ in the file's content, so the
// name alone could not reveal the swap. The key stays the same path, which the run opens again.
TEST_F(RunTest, PackageFileChangedAfterItWasAdded) {
    std::string added = pkg("Pkg('a', '1', '1', files=[File('/@unixroot/opt/a/f', 'x')])");
    std::string other = pkg("Pkg('a', '1', '1', files=[File('/@unixroot/opt/a/f', 'other')])");
    zolts ts = newSet(0);
    ASSERT_EQ(addFile(ts, added, ZOLTS_ADD_INSTALL), 0);
    // Between the add (and its checks) and the run, the file is swapped.
    sh("cp '" + other + "' '" + added + "'");
    Outcome o = runSet(ts, 0);
    zoltsFree(ts);
    EXPECT_EQ(o.rc, -1) << o.log;
    EXPECT_TRUE(has(o.log, "package a-1-1.i386 has changed since it was added")) << o.log;
    EXPECT_FALSE(exists("/@unixroot/opt/a/f"));
    EXPECT_EQ(installed(), Texts{});
}

TEST_F(RunTest, LockReleasedWhenTheDatabaseFails) {
    ASSERT_EQ(install({pkg("Pkg('z', '1', '1')")}).rc, 0);
    // An index that cannot be opened for writing.
    sh("chmod 0 '" + dir_ + "/var/lib/zol/Packages' && chattr +i '" + dir_ +
       "/var/lib/zol/Packages' 2>/dev/null || true");
    Outcome o = install({pkg("Pkg('a', '1', '1')")});
    // Undone before any check can leave the test: while the flag is set, neither chmod here nor
    // the rm in TearDown() would work. The semicolon lets chmod run where chattr is not supported.
    sh("chattr -i '" + dir_ + "/var/lib/zol/Packages' 2>/dev/null; chmod 0644 '" + dir_ +
       "/var/lib/zol/Packages'");
    // Root is not bound by mode bits, so where the immutable flag cannot be set either, the run
    // succeeds and the test has nothing to show.
    if (o.rc == 0)
        GTEST_SKIP() << "the index stayed writable here";
    EXPECT_EQ(o.rc, -1);
    // Another process can take the lock at once.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        zollock lock = zollockNew("/@unixroot");
        int got = zollockAcquire(lock, ZOLLOCK_WRITE);
        _exit(got ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The raw wait status is 0 just for a normal exit with code 0, so a child ended by a signal
    // fails here too.
    EXPECT_EQ(status, 0);
}

// A root of its own with a shell in it, so that scriptlets run there.
class OtherRoot : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "a change of root needs root";
        other_ = dir_ + "/other";
        // After the change of root the shell finds nothing outside other_, so its shared libraries
        // go along. grep picks the absolute paths from the ldd output and cp --parents rebuilds
        // them: /lib/x/libc.so.6 lands in other_ + "/lib/x/libc.so.6".
        sh("mkdir -p '" + other_ + "/bin' '" + other_ + "/var/tmp' '" + other_ +
           "/var/lib/zol' && cp /bin/dash '" + other_ + "/bin/sh' && for l in $(ldd /bin/dash | "
           "grep -o '/[^ ]*'); do cp --parents \"$l\" '" + other_ + "'; done");
        // Here the root is a real path instead of "/@unixroot". install(), erase() and installed()
        // pick it up through newSet(), so it has to be set before their first use.
        root_ = other_ + "/";
    }
    std::string other_;
};

TEST_F(OtherRoot, InstallAndEraseBelowIt) {
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    Outcome o = install({pkg("Pkg('a', '1', '1', files=[File('/@unixroot/opt/a/f', 'x')], "
                             "scripts={'pretrans': 'echo pre > /pretrans.log', "
                             "'post': 'echo /opt/a/* > /post.log; pwd >> /post.log', "
                             "'posttrans': 'echo post > /posttrans.log'})")});
    ASSERT_EQ(o.rc, 0) << o.log;
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);
    EXPECT_EQ(read("/@unixroot/other/opt/a/f"), "x");
    EXPECT_FALSE(exists("/@unixroot/opt/a/f"));
    // The scriptlets saw the root as "/", the transaction ones too.
    EXPECT_EQ(read("/@unixroot/other/post.log"), "/opt/a/f\n/\n");
    EXPECT_EQ(read("/@unixroot/other/pretrans.log"), "pre\n");
    EXPECT_EQ(read("/@unixroot/other/posttrans.log"), "post\n");
    EXPECT_EQ(installed(), Texts{"a-1-1.i386"});
    Outcome e = erase({"a"});
    ASSERT_EQ(e.rc, 0) << e.log;
    EXPECT_FALSE(exists("/@unixroot/other/opt/a/f"));
    EXPECT_EQ(installed(), Texts{});
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);
}

} // namespace

namespace {

class Dispositions : public RunTest {};

// Removing version 1 must spare f, since version 2 owns it as well, and delete old, which version
// 2 no longer lists.
TEST_F(Dispositions, UpgradeKeepsTheFileBothVersionsOwn) {
    ASSERT_EQ(install({pkg("Pkg('a', '1', '1', files=[File('/@unixroot/opt/a/f', 'one'), "
                           "File('/@unixroot/opt/a/old', 'o')])")})
                  .rc,
              0);
    Outcome o = install({pkg("Pkg('a', '2', '1', files=[File('/@unixroot/opt/a/f', 'two')])")}, 0,
                        0, true);
    ASSERT_EQ(o.rc, 0) << o.log;
    EXPECT_EQ(read("/@unixroot/opt/a/f"), "two");
    EXPECT_FALSE(exists("/@unixroot/opt/a/old"));
    EXPECT_EQ(installed(), Texts{"a-2-1.i386"});
}

// The two packages put different content at one path. Test mode finds this conflict and returns 1
// without touching the file or the database.
TEST_F(Dispositions, TestModeReportsConflicts) {
    ASSERT_EQ(install({pkg("Pkg('a', '1', '1', files=[File('/@unixroot/opt/shared', 'a')])")}).rc,
              0);
    Outcome o = install({pkg("Pkg('b', '1', '1', files=[File('/@unixroot/opt/shared', 'b')])")},
                        ZOLTRANS_FLAG_TEST);
    EXPECT_EQ(o.rc, 1) << o.log;
    EXPECT_EQ(o.problems, Texts{"file /@unixroot/opt/shared from install of b-1-1.i386 conflicts "
                                "with file from package a-1-1.i386"});
    EXPECT_EQ(read("/@unixroot/opt/shared"), "a");
    EXPECT_EQ(installed(), Texts{"a-1-1.i386"});
}

TEST_F(Dispositions, ReplacedFilesAreMarked) {
    ASSERT_EQ(install({pkg("Pkg('a', '1', '1', files=[File('/@unixroot/opt/shared', 'a'), "
                           "File('/@unixroot/opt/own', 'x')])")})
                  .rc,
              0);
    Outcome o = install({pkg("Pkg('b', '1', '1', files=[File('/@unixroot/opt/shared', 'b')])")}, 0,
                        ZOLPROB_FILTER_REPLACEOLDFILES);
    ASSERT_EQ(o.rc, 0) << o.log;
    EXPECT_EQ(read("/@unixroot/opt/shared"), "b");
    // Package a still lists the shared file after b has overwritten it; what changes is the state
    // kept in its database record, so the header is fetched after the second run.
    Header h = installedHeader("a");
    ASSERT_NE(h, nullptr);
    zoltd td = zoltdNew();
    ASSERT_TRUE(headerGet(h, ZOLTAG_FILESTATES, td, HEADERGET_MINMEM));
    // One state per file; the count is checked with ASSERT because the two reads below index into
    // the data.
    ASSERT_EQ(td->count, 2u);
    // Sorted by path: own, shared.
    EXPECT_EQ(static_cast<const char *>(td->data)[0], ZOLFILE_STATE_NORMAL);
    EXPECT_EQ(static_cast<const char *>(td->data)[1], ZOLFILE_STATE_REPLACED);
    zoltdFreeData(td);
    zoltdFree(td);
    headerFree(h);
}

} // namespace
