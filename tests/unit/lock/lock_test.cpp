// The transaction lock: where the lock file lies, how it is created, and
// how a second process waits for it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/zolmacro.h"
#include "lib/zollock.h"
#include "lib/zolts.h"

namespace {

// Checks where the transaction lock file lies, how it is created and how processes contend for it.
// Each test gets a fresh directory through UNIXROOT, so that paths under /@unixroot land there and
// host() finds them. The lock path is fixed at first use for the whole process, so the fixture
// forgets it before and after each test. The contention tests fork a child with its stderr in a
// file, which the parent reads; a file that is not there yet reads as empty text.
std::string readAll(const std::string &path) {
    std::string out;
    FILE *fp = std::fopen(path.c_str(), "r");
    if (!fp)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    std::fclose(fp);
    return out;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int countOf(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}

class Lock : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zollock-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("UNIXROOT", dir_.c_str(), 1);
        zollockForgetPath();
    }
    void TearDown() override {
        delMacro(nullptr, "_zollock_path");
        zollockForgetPath();
        unsetenv("UNIXROOT");
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // rel must begin with a slash, since it is appended as it stands.
    std::string host(const char *rel) { return dir_ + rel; }
    std::string dir_;
};

TEST_F(Lock, PathCases) {
    struct Case {
        const char *macro; // nullptr: undefined
        const char *root;
        const char *want;
    } cases[] = {
        {"/var/lib/zol/.lock", "/@unixroot/mnt/sys/", "/@unixroot/mnt/sys/var/lib/zol/.lock"},
        {"/var/lib/zol/.lock", "/@unixroot", "/@unixroot/var/lib/zol/.lock"},
        {nullptr, "/@unixroot/mnt/sys/", ZOLLOCK_DEFAULT_PATH},
        {"", "/@unixroot/mnt/sys/", ZOLLOCK_DEFAULT_PATH},
        {"%%{nothing}", "/@unixroot/mnt/sys/", ZOLLOCK_DEFAULT_PATH},
    };
    // The root and the macro's path are joined with a single slash, whether or not the root ends
    // in one. An undefined or empty macro, or one whose value is no usable path, gives the default
    // path without the root.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        // Without this, every case after the first would still see the first path.
        zollockForgetPath();
        delMacro(nullptr, "_zollock_path");
        if (c.macro)
            addMacro(nullptr, "_zollock_path", nullptr, c.macro, -1);
        zollock lock = zollockNew(c.root);
        ASSERT_NE(lock, nullptr);
        EXPECT_STREQ(zollockPath(), c.want);
        EXPECT_EQ(zollockFree(lock), nullptr);
    }
}

TEST_F(Lock, PathFixedForProcessAndMode0644) {
    addMacro(nullptr, "_zollock_path", nullptr, "/var/lib/zol/.lock", -1);
    // A umask of 077 would cut new modes to 0600 and 0700; the lock file and its directory must
    // still get 0644 and 0755. The old mask is put back before an assertion can leave the test.
    mode_t old = umask(077);
    zollock a = zollockNew("/@unixroot/mnt/sys/");
    umask(old);
    ASSERT_NE(a, nullptr);
    // The path is already fixed, so this root is ignored and its directory is not even created.
    zollock b = zollockNew("/@unixroot/elsewhere/");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(zollockPath(), "/@unixroot/mnt/sys/var/lib/zol/.lock");
    struct stat sb;
    ASSERT_EQ(stat(host("/mnt/sys/var/lib/zol/.lock").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(host("/mnt/sys/var/lib/zol").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0755u);
    EXPECT_NE(stat(host("/elsewhere").c_str(), &sb), 0);
    zollockFree(a);
    zollockFree(b);
}

TEST_F(Lock, AcquireHonoursOpenModeAndNull) {
    EXPECT_EQ(zollockAcquire(nullptr, ZOLLOCK_WRITE), 0);
    zollock lock = zollockNew("/@unixroot");
    ASSERT_NE(lock, nullptr);
    // 1 means the lock was taken and 0 that it was not. ZOLLOCK_WAIT alone asks for neither
    // reading nor writing, so it takes nothing.
    EXPECT_EQ(zollockAcquire(lock, 0), 0);
    EXPECT_EQ(zollockAcquire(lock, ZOLLOCK_WAIT), 0);
    EXPECT_EQ(zollockAcquire(lock, ZOLLOCK_WRITE), 1);
    zollockRelease(lock);
    EXPECT_EQ(zollockAcquire(lock, ZOLLOCK_READ), 1);
    zoltsFreeLock(lock);
    EXPECT_EQ(zoltsFreeLock(nullptr), nullptr);
}

// The handler does a single store to a type that may be written from a signal; the flag is set in
// the child's own copy.
volatile sig_atomic_t gCaught = 0;
void recordSignal(int) { gCaught = 1; }

// A second process warns once, keeps waiting through a caught signal and
// goes on when the holder lets go.
TEST_F(Lock, SecondProcessWaitsWithOneWarning) {
    zollock held = zollockNew("/@unixroot");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(zollockAcquire(held, ZOLLOCK_WRITE), 1);
    std::string errFile = host("/child.err");

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = recordSignal; // no SA_RESTART: the wait sees EINTR
        sigaction(SIGUSR1, &sa, nullptr);
        zolts ts = zoltsCreate();
        zollock lock = zoltsAcquireLock(ts);
        // Success needs both the lock and a caught signal, which shows that the wait outlived the
        // signal.
        int rc = (lock != nullptr && gCaught) ? 0 : 1;
        zoltsFreeLock(lock);
        zoltsFree(ts);
        _exit(rc);
    }
    // Until the warning shows, the child has not reached the wait.
    for (int i = 0; i < 500 && readAll(errFile).find("waiting") == std::string::npos; i++)
        usleep(10000);
    // Leaves time to get from the warning into the wait itself.
    usleep(100000);
    int status;
    // With WNOHANG, 0 means that the child is still running.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
    kill(pid, SIGUSR1);
    usleep(100000);
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "a caught signal ended the wait";
    // Only this release lets the child go on, so it must come before the waitpid that blocks.
    zoltsFreeLock(held);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string err = readAll(errFile);
    // Exactly one warning: going back to waiting after the signal must not print it again.
    EXPECT_EQ(countOf(err, "warning: waiting for transaction lock on /@unixroot/"), 1) << err;
    EXPECT_EQ(countOf(err, "can't create"), 0) << err;
}

// A user who may only read the lock file gets the error at once, even
// while another process holds the lock.
TEST_F(Lock, ReadOnlyLockFileFailsWithoutWaiting) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    zollock held = zollockNew("/@unixroot");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(zollockAcquire(held, ZOLLOCK_WRITE), 1);
    std::string errFile = host("/child.err");
    // mkdtemp makes the directory 0700, which would keep the other user from reaching the lock
    // file at all.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Opened while still root, because the other user may not create files in this directory;
        // the descriptor stays usable afterwards.
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(fd, 2);
        // The group has to change first, since after setuid the process no longer has the right to
        // change it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        // If the child waits after all, the alarm kills it after 10 seconds, so the parent sees a
        // signal instead of an exit and does not hang.
        alarm(10);
        zolts ts = zoltsCreate();
        zollock lock = zoltsAcquireLock(ts);
        zoltsFree(ts);
        _exit(lock == nullptr ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child waited";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string err = readAll(errFile);
    EXPECT_EQ(countOf(err, "error: can't create transaction lock on /@unixroot/"), 1) << err;
    EXPECT_EQ(countOf(err, "waiting"), 0) << err;
    zoltsFreeLock(held);
}

} // namespace
