// The zolrc reader and the machine tables through the API, in a scratch
// root (UNIXROOT) so that the platform file and "/@unixroot" paths are ours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolrc.h"
#include "platform/zolsys.h"

namespace {

// Writes rc files into a temporary root, reads them and checks the messages, options, macros and
// compatibility scores that follow. read() loads the listed files, after which score checks pick
// the install tables with zolSetTables before asking zolMachineScore. Options and macros live
// outside the fixture, so loops over several configurations free both after each round. The source
// tree's own configuration goes through the same fixture by way of SiteConfig.
std::vector<std::string> gLog;

int captureLog(zollogRec *rec, void *) {
    gLog.push_back(rec->message ? rec->message : "");
    return 0;
}

std::string expand(const char *text) {
    char *s = zolExpand(text, nullptr);
    std::string r(s);
    zolFree(s);
    return r;
}

class Zolrc : public ::testing::Test {
  protected:
    std::string root;

    void SetUp() override {
        char tmpl[] = "/tmp/zolrc-test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
        setenv("UNIXROOT", root.c_str(), 1);
        // Fixes the host as x86_64 on linux, so results do not depend on the machine that runs the
        // tests.
        write("/etc/zol/platform", "# host\n\nx86_64-pc-linux-gnu\n");
        gLog.clear();
        zollogSetCallback(captureLog, nullptr);
    }
    void TearDown() override {
        zolFreeZolrc();
        zolFreeMacros(nullptr);
        zolFreeMacros(zolCLIMacroContext);
        zolMacrofiles = nullptr;
        zollogSetCallback(nullptr, nullptr);
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        unsetenv("UNIXROOT");
    }
    // Writes a file at a "/@unixroot"-relative path.
    void write(const std::string &rel, const std::string &text) {
        // The parent directories are made first, as opening an ofstream does not create them.
        // ASSERT_EQ needs a function returning void, and its failure leaves this function but not
        // the calling test.
        std::string host = root + rel;
        std::string cmd = "mkdir -p \"$(dirname '" + host + "')\"";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::ofstream(host, std::ios::binary) << text;
    }
    static std::string log() {
        std::string all;
        for (auto &l : gLog)
            all += l;
        return all;
    }
    // Reads rc files given as "/@unixroot/..." paths, with no macro files.
    int read(const std::string &rcfiles, const char *target = nullptr) {
        // A path that does not exist keeps the machine's own macro files out of the results. A
        // null target means the host itself.
        zolMacrofiles = "/@unixroot/no-macros";
        return zolReadConfigFiles(rcfiles.c_str(), target);
    }
};

// From x86_64 the compatibility lines lead to amd64, athlon and noarch, from athlon to i686 and
// from there to i386. i686 also names athlon, which closes a loop that the walk has to end.
const char kTables[] = "arch_canon: x86_64: x86_64 1\n"
                       "arch_canon: i686: i686 1\n"
                       "arch_canon: athlon: athlon 7\n"
                       "arch_compat: x86_64: amd64 athlon noarch\n"
                       "arch_compat: athlon: i686\n"
                       "arch_compat: i686: i386 athlon\n"
                       "os_canon: Linux: Linux 1\n"
                       "buildarch_compat: x86_64: noarch\n"
                       "optflags: x86_64 -O2 -g\n"
                       "optflags: i686 -O1 -march=i686\n";

TEST_F(Zolrc, LineErrorsEndOnlyTheirFile) {
    // %F stands for the path of a.rc. The value after "found" is the character met where ':' was
    // due: the x of x86_64 for 0x78, the end of the line for 0x00. INCLUDE is accepted in capitals
    // but Arch_compat is not, so case matters for table names and not for options.
    struct {
        const char *line, *msg;
    } cases[] = {
        {"arch_compat x86_64 i686", "missing ':' (found 0x78) at %F:2\n"},
        {"arch_compat", "missing ':' (found 0x00) at %F:2\n"},
        {"optflags:", "missing argument for optflags at %F:2\n"},
        {"optflags: i686", "missing architecture for optflags at %F:2\n"},
        {"INCLUDE:", "missing argument for include at %F:2\n"},
        {"arch_compat: x86_64 i686", "missing second ':' at %F:2\n"},
        {"arch_compat:  : i686", "missing architecture name at %F:2\n"},
        {"buildarch_translate: a", "Incomplete default line at %F:2\n"},
        {"buildarch_translate: a b c", "Too many args in default line at %F:2\n"},
        {"arch_canon: a: b", "Incomplete data line at %F:2\n"},
        {"arch_canon: a: b 1 2", "Too many args in data line at %F:2\n"},
        {"arch_canon: a: b 1x", "Bad arch/os number: 1x (%F:2)\n"},
        {"arch_canon: a: b 65536", "Bad arch/os number: 65536 (%F:2)\n"},
        {"arch_translate: a: b", "bad option 'arch_translate' at %F:2\n"},
        {"buildos_canon: a: b 1", "bad option 'buildos_canon' at %F:2\n"},
        {"Arch_compat: a: b", "bad option 'Arch_compat' at %F:2\n"},
        {"frobnicate: 1", "bad option 'frobnicate' at %F:2\n"},
        {"include: /@unixroot/missing", "cannot open /@unixroot/missing at %F:2: No such file or directory\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        gLog.clear();
        write("/a.rc", std::string("# first\n") + c.line + "\noptflags: x86_64 -Oafter\n");
        write("/b.rc", "OptFlags: x86_64 -Onext\n");
        // A bad line does not fail the read: the result is 0 and the log carries the error.
        ASSERT_EQ(read("/@unixroot/a.rc:/@unixroot/b.rc"), 0);
        std::string want = c.msg;
        want.replace(want.find("%F"), 2, "/@unixroot/a.rc");
        EXPECT_EQ(log(), want);
        // The rest of a.rc was skipped, b.rc was read.
        EXPECT_STREQ(zolGetVarArch(ZOLVAR_OPTFLAGS, "x86_64"), "-Onext");
        // Otherwise -Onext from one case would still be set in the following one and hide a b.rc
        // that was not read.
        zolFreeZolrc();
        zolFreeMacros(nullptr);
    }
}

TEST_F(Zolrc, CrlfCountsOneLine) {
    write("/a.rc", "# one\r\n# two\r\n\r\nbogus\r\n");
    ASSERT_EQ(read("/@unixroot/a.rc"), 0);
    EXPECT_EQ(log(), "missing ':' (found 0x00) at /@unixroot/a.rc:4\n");
}

TEST_F(Zolrc, IncludeNestsAndStopsOnCycles) {
    write("/a.rc", "include: /@unixroot/b.rc\noptflags: x86_64 -Oa\n");
    write("/b.rc", "optflags: i686 -Ob\n");
    ASSERT_EQ(read("/@unixroot/a.rc"), 0);
    EXPECT_EQ(log(), "");
    EXPECT_STREQ(zolGetVarArch(ZOLVAR_OPTFLAGS, "i686"), "-Ob");
    EXPECT_STREQ(zolGetVarArch(ZOLVAR_OPTFLAGS, "x86_64"), "-Oa");
    zolFreeZolrc();

    // A file that includes itself is refused where the loop closes, and
    // every including file reports the failure.
    gLog.clear();
    write("/loop.rc", "include: /@unixroot/loop.rc\n");
    ASSERT_EQ(read("/@unixroot/loop.rc"), 0);
    // The first opening of loop.rc succeeds and its include is refused, so one file reports and
    // there is one message.
    EXPECT_EQ(log(), "cannot open /@unixroot/loop.rc at /@unixroot/loop.rc:1: Too many levels "
                     "of symbolic links\n");
    zolFreeZolrc();

    // A chain of distinct files stops at depth 16.
    gLog.clear();
    for (int i = 0; i < 20; i++)
        write("/c" + std::to_string(i) + ".rc",
              "include: /@unixroot/c" + std::to_string(i + 1) + ".rc\n");
    write("/c20.rc", "optflags: x86_64 -Odeep\n");
    ASSERT_EQ(read("/@unixroot/c0.rc"), 0);
    // c0 to c15 make sixteen nested files, and c16 is refused. The failure then passes outwards
    // from c15 to c0 with one message each, so c20 and its flags are not reached.
    ASSERT_EQ(gLog.size(), 16u);
    EXPECT_EQ(gLog[0], "cannot open /@unixroot/c16.rc at /@unixroot/c15.rc:1: Too many levels "
                       "of symbolic links\n");
    EXPECT_EQ(zolGetVarArch(ZOLVAR_OPTFLAGS, "x86_64"), nullptr);
    zolFreeZolrc();

    // An empty included file counts as a failure; an empty listed file not.
    gLog.clear();
    write("/empty.rc", "");
    write("/inc.rc", "include: /@unixroot/empty.rc\n");
    ASSERT_EQ(read("/@unixroot/empty.rc:/@unixroot/inc.rc"), 0);
    // Position 0 also proves that the empty file listed first logged nothing. The system's error
    // text after the prefix is not compared.
    EXPECT_EQ(log().find("cannot open /@unixroot/empty.rc at /@unixroot/inc.rc:1: "), 0u);
}

TEST_F(Zolrc, MissingRequiredFile) {
    // A missing listed file fails the whole read, even after a good one, whereas a missing
    // included file merely ends the file that includes it.
    EXPECT_EQ(read("/@unixroot/nope.rc"), -1);
    EXPECT_EQ(log(), "Unable to open /@unixroot/nope.rc for reading: No such file or directory.\n");
    gLog.clear();
    write("/a.rc", "# fine\n");
    EXPECT_EQ(read("/@unixroot/a.rc:/@unixroot/nope.rc"), -1);
}

TEST_F(Zolrc, CompatScoresAndCanon) {
    write("/a.rc", kTables);
    ASSERT_EQ(read("/@unixroot/a.rc"), 0);
    zolSetTables(ZOL_MACHTABLE_INSTARCH, ZOL_MACHTABLE_INSTOS);
    // Null names stand for the host, here the one from the platform file.
    zolSetMachine(nullptr, nullptr);
    // The machine itself scores 1, and each relation followed adds one: x86_64 to athlon 2, to
    // i686 3, to i386 4. athlon keeps its 2 although i686 leads back to it. 0 means not
    // compatible, and case is ignored.
    struct {
        const char *name;
        int score;
    } cases[] = {{"x86_64", 1}, {"X86_64", 1}, {"amd64", 2}, {"athlon", 2}, {"noarch", 2},
                 {"i686", 3},   {"i386", 4},   {"sparc", 0}, {"", 0}};
    for (auto &c : cases)
        EXPECT_EQ(zolMachineScore(ZOL_MACHTABLE_INSTARCH, c.name), c.score) << c.name;
    EXPECT_EQ(zolMachineScore(ZOL_MACHTABLE_INSTOS, "linux"), 1);
    EXPECT_EQ(zolMachineScore(ZOL_MACHTABLE_INSTOS, "os2"), 0);
    EXPECT_EQ(zolMachineScore(ZOL_MACHTABLE_BUILDARCH, "noarch"), 2);

    const char *name = nullptr;
    int num = -1;
    zolGetArchInfo(&name, &num);
    EXPECT_STREQ(name, "x86_64");
    EXPECT_EQ(num, 1);
    zolGetOsInfo(&name, &num);
    EXPECT_STREQ(name, "Linux");
    EXPECT_EQ(num, 1);
    for (const char *known : {"x86_64", "athlon", "noarch"})
        EXPECT_EQ(zolIsKnownArch(known), 1) << known;
    // amd64 scores 2 above, yet being named on an arch_compat line alone does not make it known.
    EXPECT_EQ(zolIsKnownArch("amd64"), 0);

    // An unknown current machine: number 255 and a warning on the install
    // tables.
    gLog.clear();
    zolSetMachine("sparc", "solaris");
    zolGetArchInfo(&name, &num);
    EXPECT_STREQ(name, "sparc");
    EXPECT_EQ(num, 255);
    EXPECT_EQ(log().find("Unknown system: sparc\nPlease contact "), 0u);
}

TEST_F(Zolrc, SecondCompatLineReplacesTheFirst) {
    // Were the two lines merged, i686 would score 2 as well.
    write("/a.rc", "arch_compat: x86_64: i686\narch_compat: x86_64: athlon\n");
    ASSERT_EQ(read("/@unixroot/a.rc"), 0);
    zolSetTables(ZOL_MACHTABLE_INSTARCH, ZOL_MACHTABLE_INSTOS);
    EXPECT_EQ(zolMachineScore(ZOL_MACHTABLE_INSTARCH, "athlon"), 2);
    EXPECT_EQ(zolMachineScore(ZOL_MACHTABLE_INSTARCH, "i686"), 0);
}

TEST_F(Zolrc, Targets) {
    write("/a.rc", kTables);
    // A target is split at its hyphens. Of three or more parts the first is the cpu and the third
    // the os; of two, the second is the os. A lone cpu takes the host's os. Names are lower-cased,
    // so ATHLON-OS2 gives athlon-os2, and the vendor does not appear in _target.
    struct {
        const char *target, *cpu, *os, *optflags;
    } cases[] = {
        {nullptr, "x86_64", "linux", "-O2 -g"},
        {"i686-pc-linux-gnu", "i686", "linux", "-O1 -march=i686"},
        // No flags for the target: the host's line stays in force.
        {"ATHLON-OS2", "athlon", "os2", "-O2 -g"},
        {"i686", "i686", "linux", "-O1 -march=i686"},
        {"sparc-sun-solaris", "sparc", "solaris", "-O2 -g"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.target ? c.target : "(none)");
        ASSERT_EQ(read("/@unixroot/a.rc", c.target), 0);
        EXPECT_EQ(expand("%{_target_cpu}"), c.cpu);
        EXPECT_EQ(expand("%{_target_os}"), c.os);
        EXPECT_EQ(expand("%{_target}"), std::string(c.cpu) + "-" + c.os);
        EXPECT_EQ(expand("%{optflags}"), c.optflags);
        zolFreeZolrc();
        zolFreeMacros(nullptr);
    }
}

TEST_F(Zolrc, HostFromUnameWithoutPlatformFile) {
    std::string cmd = "rm -f '" + root + "/etc/zol/platform'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    write("/a.rc", "arch_canon: hostbox: x86_64 1\n");
    ASSERT_EQ(read("/@unixroot/a.rc"), 0);
    // Linux on this machine: the uname names, lower-cased for the target.
    EXPECT_EQ(expand("%{_target_os}"), "linux");
    // The value depends on the machine running the test, so the check is just that there is one.
    // _host_cpu is set from the platform file and stays undefined without it.
    EXPECT_FALSE(expand("%{_target_cpu}").empty());
    EXPECT_EQ(expand("%{?_host_cpu:set}"), "");
}

TEST_F(Zolrc, PlatformFile) {
    // A comment longer than any line buffer is one line all the same.
    std::string longComment = "# " + std::string(1100, 'a') + "-b-c\n";
    // The first line that is neither blank nor a comment counts, up to white space after its text.
    // Two parts mean cpu and os with the vendor unknown; a fourth part is ignored. If the long
    // comment were split at a buffer's end, its tail -b-c could pass for a platform.
    struct {
        std::string file;
        const char *cpu, *vendor, *os;
    } cases[] = {
        {"# host\n\nx86_64-pc-linux-gnu\n", "x86_64", "pc", "linux"},
        {"i386-os2\n", "i386", "unknown", "os2"},
        {" \t\n  sparc-sun-solaris-extra more\nignored-line-here\n", "sparc", "sun", "solaris"},
        {longComment + "i686-pc-linux\n", "i686", "pc", "linux"},
    };
    write("/a.rc", "# none\n");
    for (auto &c : cases) {
        SCOPED_TRACE(c.file.substr(0, 40));
        write("/etc/zol/platform", c.file);
        ASSERT_EQ(read("/@unixroot/a.rc"), 0);
        EXPECT_EQ(expand("%{_host_cpu}|%{_host_vendor}|%{_host_os}"),
                  std::string(c.cpu) + "|" + c.vendor + "|" + c.os);
        EXPECT_EQ(expand("%{_target}"), std::string(c.cpu) + "-" + c.os);
        zolFreeZolrc();
        zolFreeMacros(nullptr);
    }
}

TEST_F(Zolrc, ShowrcLayout) {
    write("/a.rc", kTables);
    ASSERT_EQ(read("/@unixroot/a.rc"), 0);
    // Removes the macros set by the read, so the table at the end lists just _only. The optflags
    // value still prints, so it does not depend on them.
    zolFreeMacros(nullptr);
    addMacro(nullptr, "_only", nullptr, "one", -1);
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    zolShowRC(fp);
    fclose(fp);
    // The compatible install archs come by rising score, the machine's own first: 1, 2, 2, 2, 3
    // and 4.
    EXPECT_STREQ(buf, "ARCHITECTURE AND OS:\n"
                      "build arch            : x86_64\n"
                      "compatible build archs: x86_64 noarch\n"
                      "build os              : Linux\n"
                      "compatible build os's : linux\n"
                      "install arch          : x86_64\n"
                      "install os            : Linux\n"
                      "compatible archs      : x86_64 amd64 athlon noarch i686 i386\n"
                      "compatible os's       : linux\n"
                      "\n"
                      "ZOLRC VALUES:\n"
                      "optflags              : -O2 -g\n"
                      "\n"
                      "Features supported by zollib:\n"
                      "\n"
                      "========================\n"
                      " -1: _only\tone\n"
                      "======================== active 1 empty 0\n");
    free(buf);
}

} // namespace

namespace {

// The site configuration of the source tree on both of its hosts: lead
// numbers and scores.
class SiteConfig : public Zolrc {};

TEST_F(SiteConfig, LinuxAndOs2Hosts) {
    // The configuration comes from the source tree, while the platform file that selects the host
    // is still written to the scratch root.
    std::string site = std::string(ZOL_SOURCE_DIR) + "/config/zol/zolrc";
    // Compatibility runs one way: an x86_64 host accepts i386 at score 6, five relations away, but
    // an i386 host gives x86_64 0.
    struct {
        const char *platform, *arch;
        int archNum;
        const char *os;
        int osNum;
        std::vector<std::pair<const char *, int>> scores;
    } hosts[] = {
        {"x86_64-pc-linux-gnu\n", "x86_64", 1, "Linux", 1,
         {{"x86_64", 1}, {"amd64", 2}, {"noarch", 2}, {"athlon", 2}, {"i686", 3}, {"i386", 6},
          {"os2", 0}}},
        {"i386-pc-os2\n", "i386", 1, "OS2", 21,
         {{"i386", 1}, {"noarch", 2}, {"i686", 0}, {"x86_64", 0}}},
    };
    for (auto &h : hosts) {
        SCOPED_TRACE(h.platform);
        write("/etc/zol/platform", h.platform);
        zolMacrofiles = "/@unixroot/no-macros";
        ASSERT_EQ(zolReadConfigFiles(site.c_str(), nullptr), 0);
        // The log is not cleared between hosts, so this also catches messages logged while the
        // previous host was checked.
        EXPECT_EQ(log(), "");
        zolSetTables(ZOL_MACHTABLE_INSTARCH, ZOL_MACHTABLE_INSTOS);
        zolSetMachine(nullptr, nullptr);
        const char *name = nullptr;
        int num = -1;
        zolGetArchInfo(&name, &num);
        EXPECT_STREQ(name, h.arch);
        EXPECT_EQ(num, h.archNum);
        zolGetOsInfo(&name, &num);
        EXPECT_STREQ(name, h.os);
        EXPECT_EQ(num, h.osNum);
        for (auto &s : h.scores)
            EXPECT_EQ(zolMachineScore(ZOL_MACHTABLE_INSTARCH, s.first), s.second) << s.first;
        EXPECT_EQ(zolMachineScore(ZOL_MACHTABLE_INSTOS, h.os), 1);
        zolFreeZolrc();
        zolFreeMacros(nullptr);
    }
}

} // namespace

namespace {

TEST_F(Zolrc, LongCompatChainIsWalkedWithoutRecursion) {
    // 60000 relations in one chain from the host: the walk must neither
    // exhaust the stack nor take quadratic time.
    std::string rc = "arch_compat: x86_64: c0\n";
    const int n = 60000;
    // Each line names just the next link, so there is no shorter way to the last name.
    for (int i = 0; i < n; i++)
        rc += "arch_compat: c" + std::to_string(i) + ": c" + std::to_string(i + 1) + "\n";
    write("/chain.rc", rc);
    ASSERT_EQ(read("/@unixroot/chain.rc"), 0);
    zolSetTables(ZOL_MACHTABLE_INSTARCH, ZOL_MACHTABLE_INSTOS);
    EXPECT_EQ(zolMachineScore(ZOL_MACHTABLE_INSTARCH, "c0"), 2);
    // c0 is one relation from the host and scores 2; c60000 lies 60000 relations further and
    // scores 60002.
    EXPECT_EQ(zolMachineScore(ZOL_MACHTABLE_INSTARCH, ("c" + std::to_string(n)).c_str()), n + 2);
}

} // namespace
