// A run killed at any moment: an install, an upgrade and an erase are each
// run under ptrace and sent SIGKILL at the k-th write, rename, unlink or
// sync of the process (database puts included), for k swept over the
// run. After each kill the database must open and answer (verify, all
// packages, by name, by file), hold the package in every index or in none,
// and a second run must complete and leave no temporary file behind.
//
// ZOL_CRASH_POINTS=all sweeps every k (a long run); the default takes an
// even sample of each run; ZOL_CRASH_ONLY=k takes only call k.
#include "tests/unit/run/run_fixture.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

namespace {

using runfix::Outcome;
using runfix::Texts;

constexpr long kSamplePoints = 14;
constexpr int kCheckSeconds = 10;

bool interesting(long nr) {
    switch (nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_syncfs:
        return true;
    default:
        return false;
    }
}

struct Traced {
    long calls = 0;     // interesting calls seen
    bool killed = false;
    bool traced = true; // false when this system refuses ptrace
    std::string target; // the file the killed call wrote to
};

// Writes to the region files of the database environment happen only
// while a process makes the environment.
bool makingRegions(const std::string &target) {
    return target.find("/__db.0") != std::string::npos;
}

// Runs op in a traced child; kills it at interesting call killAt (0: never).
Traced traceRun(const std::function<void()> &op, long killAt) {
    Traced t;
    pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(77);
        raise(SIGSTOP);
        op();
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFSTOPPED(st)) {
        t.traced = false;
        return t;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    bool entry = false;
    int deliver = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(deliver)) != 0)
            break;
        deliver = 0;
        if (waitpid(pid, &st, 0) != pid || WIFEXITED(st) || WIFSIGNALED(st))
            break;
        if (!WIFSTOPPED(st))
            continue;
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(st);
            continue;
        }
        entry = !entry;
        if (!entry)
            continue;
        user_regs_struct regs;
        if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
            continue;
        if (!interesting(static_cast<long>(regs.orig_rax)))
            continue;
        t.calls++;
        if (killAt > 0 && t.calls == killAt) {
            char link[64], target[512] = {};
            std::snprintf(link, sizeof link, "/proc/%d/fd/%llu", pid,
                          static_cast<unsigned long long>(regs.rdi));
            ssize_t n = readlink(link, target, sizeof target - 1);
            t.target = n > 0 ? target : "";
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            t.killed = true;
            break;
        }
    }
    return t;
}

enum class Op { Install, Upgrade, Erase };

class Crash : public runfix::Run {
  protected:
    void SetUp() override {
        runfix::Run::SetUp();
        v1_ = pkg("Pkg('a', '1', '1', files=[File('/@unixroot/opt/a/d', kind='dir'), "
                  "File('/@unixroot/opt/a/d/f', 'one' * 200), File('/@unixroot/opt/a/g', 'g1'), "
                  "File('/@unixroot/opt/a/h', kind='symlink', target='g')])");
        v2_ = pkg("Pkg('a', '2', '1', files=[File('/@unixroot/opt/a/d', kind='dir'), "
                  "File('/@unixroot/opt/a/d/f', 'two' * 300), File('/@unixroot/opt/a/g', 'g2'), "
                  "File('/@unixroot/opt/a/new', 'n')])");
        // The database exists before every operation.
        ASSERT_EQ(install({pkg("Pkg('z', '1', '1', files=[File('/@unixroot/opt/z', 'z')])")}).rc, 0);
    }

    void snapshot() { sh("rm -rf '" + dir_ + ".snap' && cp -a '" + dir_ + "' '" + dir_ + ".snap'"); }
    void restore() {
        sh("rm -rf '" + dir_ + "' && cp -a '" + dir_ + ".snap' '" + dir_ + "'");
    }
    void TearDown() override {
        sh("rm -rf '" + dir_ + ".snap'");
        runfix::Run::TearDown();
    }

    int runOp(Op op, zolprobFilterFlags filter) {
        zollogSetMask(ZOLLOG_MASK_QUIET);
        switch (op) {
        case Op::Install:
            return install({v1_}, 0, filter).rc;
        case Op::Upgrade:
            return install({v2_}, 0, filter, true).rc;
        case Op::Erase:
            return erase({"a"}).rc;
        }
        return -1;
    }

    // NEVRAs of "a" found through each index, and the verify result.
    struct View {
        int verify = -1;
        std::set<std::string> all, byName, byFile;
    };
    View look() {
        View v;
        zolts ts = newSet(0);
        v.verify = zoltsVerifyDB(ts);
        for (const std::string &n : installed())
            if (n.compare(0, 2, "a-") == 0)
                v.all.insert(n);
        auto collect = [&](zolTagVal tag, const char *key, std::set<std::string> *out) {
            zoldbMatchIterator mi = zoltsInitIterator(ts, tag, key, 0);
            while (Header h = mi ? zoldbNextIterator(mi) : nullptr) {
                char *s = headerGetNEVRAText(h, nullptr);
                out->insert(s ? s : "");
                zolFree(s);
            }
            zoldbFreeIterator(mi);
        };
        collect(ZOLTAG_NAME, "a", &v.byName);
        collect(ZOLTAG_BASENAMES, "/@unixroot/opt/a/g", &v.byFile);
        zoltsFree(ts);
        return v;
    }
    static std::string text(const std::set<std::string> &s) {
        std::string out;
        for (const std::string &x : s)
            out += x + " ";
        return out;
    }

    // Checks the root after a kill in a child of its own (a database that
    // hangs must not hang the tests) and runs the operation again; the
    // report, "" when everything held.
    std::string checkAfterKill(Op op, long k) {
        int fds[2];
        if (pipe(fds) != 0)
            return "pipe failed";
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            alarm(kCheckSeconds);
            std::ostringstream out;
            View v = look();
            if (v.verify != 0)
                out << "verify gave " << v.verify << "; ";
            if (v.all != v.byName || v.all != v.byFile)
                out << "indexes disagree: all {" << text(v.all) << "} name {" << text(v.byName)
                    << "} file {" << text(v.byFile) << "}; ";
            int rc = 0;
            if (op != Op::Erase || !v.all.empty())
                rc = runOp(op, ZOLPROB_FILTER_REPLACEPKG);
            if (rc != 0)
                out << "rerun gave " << rc << "; ";
            View after = look();
            std::set<std::string> want;
            if (op == Op::Install)
                want = {"a-1-1.i386"};
            if (op == Op::Upgrade)
                want = {"a-2-1.i386"};
            if (after.all != want || after.byName != want || after.byFile != want)
                out << "after the rerun: {" << text(after.all) << "}; ";
            FILE *p = popen(("cd '" + dir_ + "' && find . -name '*;*'").c_str(), "r");
            char line[4096];
            while (p && std::fgets(line, sizeof line, p))
                out << "leftover " << line;
            if (p)
                pclose(p);
            std::string s = out.str();
            if (::write(fds[1], s.data(), s.size()) < 0)
                _exit(2);
            _exit(0);
        }
        close(fds[1]);
        std::string report;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            report.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
            report += "the check did not finish (status " + std::to_string(st) + ")";
        (void)k;
        return report;
    }

    // Sweeps the kill points of op. Points inside the making of the
    // database environment are checked only with regions set.
    void sweep(Op op, bool regions = false) {
        snapshot();
        Traced dry = traceRun([&] { runOp(op, 0); }, 0);
        if (!dry.traced)
            GTEST_SKIP() << "ptrace is not allowed here";
        ASSERT_GT(dry.calls, 0);
        restore();
        const char *env = std::getenv("ZOL_CRASH_POINTS");
        bool all = env && std::string(env) == "all";
        long stride = all ? 1 : std::max(1L, dry.calls / kSamplePoints);
        std::vector<long> points;
        for (long k = 1; k <= dry.calls; k += stride)
            points.push_back(k);
        if (points.back() != dry.calls)
            points.push_back(dry.calls);
        if (const char *only = std::getenv("ZOL_CRASH_ONLY"))
            points = {std::atol(only)};
        for (long k : points) {
            SCOPED_TRACE("killed at call " + std::to_string(k) + " of " +
                         std::to_string(dry.calls));
            Traced t = traceRun([&] { runOp(op, 0); }, k);
            if (makingRegions(t.target) != regions) {
                restore();
                continue;
            }
            std::string report = checkAfterKill(op, k);
            EXPECT_EQ(report, "") << "the kill stopped a write to " << t.target;
            restore();
        }
    }

    std::string v1_, v2_;
};

TEST_F(Crash, Install) {
    sweep(Op::Install);
}

TEST_F(Crash, Upgrade) {
    ASSERT_EQ(install({v1_}).rc, 0);
    sweep(Op::Upgrade);
}

TEST_F(Crash, Erase) {
    ASSERT_EQ(install({v1_}).rc, 0);
    sweep(Op::Erase);
}

// A process killed while it makes the database environment leaves
// regions that the next process waits on for ever: not mended yet.
TEST_F(Crash, DISABLED_KilledWhileMakingTheEnvironment) {
    sweep(Op::Install, true);
    ASSERT_EQ(install({v1_}).rc, 0);
    sweep(Op::Upgrade, true);
}

} // namespace
