// The signal queue: reference-counted enables, recording without acting,
// check points, blocked sections, interrupted waits, and children whose
// exit status must stay with the code that waits for them.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/zolsq.h"
#include "platform/zolsys_retry.h"
#include "platform/zolsys_run.h"
#include "platform/zolsys_spawn.h"

namespace {

using namespace std::chrono_literals;

// Runs body in a forked child and returns its wait status, so that a
// mistake in signal handling ends the child and not the test program.
int inChild(const std::function<int()> &body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    EXPECT_EQ(zolsysWaitpid(pid, &status, 0), pid);
    return status;
}

bool currentHandlerIs(int sig, zolsqHandler h) {
    struct sigaction sa = {};
    sigaction(sig, nullptr, &sa);
    return (sa.sa_flags & SA_SIGINFO) && sa.sa_sigaction == h;
}

void (*currentPlainHandler(int sig))(int) {
    struct sigaction sa = {};
    sigaction(sig, nullptr, &sa);
    return (sa.sa_flags & SA_SIGINFO) ? nullptr : sa.sa_handler;
}

void otherHandler(int) {}

// Sends a signal to a thread after a delay, from a helper thread.
std::thread signalLater(pthread_t target, int sig, std::chrono::milliseconds delay) {
    return std::thread([=] {
        std::this_thread::sleep_for(delay);
        pthread_kill(target, sig);
    });
}

TEST(SignalQueue, EnablesAreCountedAndTheLastReleaseRestores) {
    signal(SIGINT, otherHandler);
    EXPECT_EQ(zolsqEnable(SIGINT, nullptr), 1);
    EXPECT_EQ(zolsqEnable(SIGINT, nullptr), 2);
    EXPECT_TRUE(currentHandlerIs(SIGINT, zolsqAction));
    EXPECT_EQ(zolsqEnable(-SIGINT, nullptr), 1);
    EXPECT_TRUE(currentHandlerIs(SIGINT, zolsqAction));
    EXPECT_EQ(zolsqEnable(-SIGINT, nullptr), 0);
    EXPECT_EQ(currentPlainHandler(SIGINT), otherHandler);
    signal(SIGINT, SIG_DFL);
}

TEST(SignalQueue, SignalsOutsideTheTableAndUnpairedReleases) {
    EXPECT_EQ(zolsqEnable(SIGUSR1, nullptr), -1);
    EXPECT_EQ(zolsqEnable(-SIGUSR1, nullptr), -1);
    EXPECT_EQ(zolsqEnable(0, nullptr), -1);
    EXPECT_EQ(zolsqEnable(INT_MIN, nullptr), -1);
    EXPECT_EQ(zolsqIsCaught(SIGUSR1), 0);
    // A release with nothing enabled (a database closed without having been
    // created) must not reset the caller's own disposition.
    signal(SIGHUP, otherHandler);
    EXPECT_EQ(zolsqEnable(-SIGHUP, nullptr), 0);
    EXPECT_EQ(currentPlainHandler(SIGHUP), otherHandler);
    EXPECT_EQ(zolsqEnable(SIGHUP, nullptr), 1);
    EXPECT_EQ(zolsqEnable(-SIGHUP, nullptr), 0);
    EXPECT_EQ(currentPlainHandler(SIGHUP), otherHandler);
    signal(SIGHUP, SIG_DFL);
}

TEST(SignalQueue, IgnoredSignalStaysIgnored) {
    int status = inChild([] {
        signal(SIGPIPE, SIG_IGN);
        if (zolsqEnable(SIGPIPE, nullptr) != -1)
            return 10;
        if (currentPlainHandler(SIGPIPE) != SIG_IGN)
            return 11;
        raise(SIGPIPE);
        if (zolsqIsCaught(SIGPIPE))
            return 12;
        if (zolsqEnable(-SIGPIPE, nullptr) != 0 || currentPlainHandler(SIGPIPE) != SIG_IGN)
            return 13;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SignalQueue, GivenHandlerIsUsedUntilTheLastRelease) {
    static std::atomic<int> seen{0};
    zolsqHandler mine = [](int, siginfo_t *, void *) { seen++; };
    ASSERT_EQ(zolsqEnable(SIGTERM, mine), 1);
    EXPECT_TRUE(currentHandlerIs(SIGTERM, mine));
    raise(SIGTERM);
    EXPECT_EQ(seen.load(), 1);
    EXPECT_EQ(zolsqEnable(-SIGTERM, nullptr), 0);
    // Released without a handler: the table's handler is the recorder again.
    ASSERT_EQ(zolsqEnable(SIGTERM, nullptr), 1);
    EXPECT_TRUE(currentHandlerIs(SIGTERM, zolsqAction));
    EXPECT_EQ(zolsqEnable(-SIGTERM, nullptr), 0);
}

TEST(SignalQueue, CaughtStateIsClearedByANewFirstEnable) {
    ASSERT_EQ(zolsqEnable(SIGQUIT, nullptr), 1);
    raise(SIGQUIT);
    EXPECT_NE(zolsqIsCaught(SIGQUIT), 0);
    EXPECT_EQ(zolsqEnable(-SIGQUIT, nullptr), 0);
    ASSERT_EQ(zolsqEnable(SIGQUIT, nullptr), 1);
    EXPECT_EQ(zolsqIsCaught(SIGQUIT), 0);
    EXPECT_EQ(zolsqEnable(-SIGQUIT, nullptr), 0);
}

// A signal is only recorded: the work in progress goes on, and the program
// leaves at its next check point with status 1.
TEST(SignalQueue, RecordedSignalIsSeenAtTheCheckPointAndNotBefore) {
    const int signals[] = {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT};
    for (int sig : signals) {
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        int status = inChild([&] {
            close(pipefd[0]);
            for (int s : signals)
                if (zolsqEnable(s, nullptr) != 1)
                    return 20;
            kill(getpid(), sig);
            // Still running: finish the step that was under way.
            if (write(pipefd[1], "step done\n", 10) != 10)
                return 21;
            // The check point.
            for (int s : signals)
                if (zolsqIsCaught(s))
                    return s == sig ? 1 : 22;
            return 23;
        });
        close(pipefd[1]);
        char buf[32] = {};
        ssize_t n = zolsysRead(pipefd[0], buf, sizeof(buf) - 1);
        close(pipefd[0]);
        EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "step done\n") << strsignal(sig);
        ASSERT_TRUE(WIFEXITED(status)) << strsignal(sig) << " killed the process";
        EXPECT_EQ(WEXITSTATUS(status), 1) << strsignal(sig);
    }
}

TEST(SignalQueue, BrokenPipeIsAnErrorAndARecordedSignal) {
    int status = inChild([] {
        if (zolsqEnable(SIGPIPE, nullptr) != 1)
            return 30;
        int fds[2];
        if (pipe(fds) != 0)
            return 31;
        close(fds[0]);
        if (write(fds[1], "x", 1) != -1 || errno != EPIPE)
            return 32;
        return zolsqIsCaught(SIGPIPE) ? 0 : 33;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "SIGPIPE killed the process";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Database writes run with every signal blocked: a signal sent meanwhile is
// recorded only once the section ends.
TEST(SignalQueue, BlockedSectionDefersTheSignal) {
    int status = inChild([] {
        if (zolsqEnable(SIGTERM, nullptr) != 1)
            return 40;
        sigset_t all, saved;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved);
        kill(getpid(), SIGTERM);
        if (zolsqIsCaught(SIGTERM))
            return 41;
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        return zolsqIsCaught(SIGTERM) ? 0 : 42;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class InterruptedCall : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(zolsqEnable(SIGINT, nullptr), 1); }
    void TearDown() override { EXPECT_EQ(zolsqEnable(-SIGINT, nullptr), 0); }
};

TEST_F(InterruptedCall, ReadIsRetried) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread sender = signalLater(pthread_self(), SIGINT, 50ms);
    std::thread writer([&] {
        std::this_thread::sleep_for(150ms);
        ASSERT_EQ(write(fds[1], "data", 4), 4);
    });
    char buf[8] = {};
    ssize_t n = zolsysRead(fds[0], buf, sizeof(buf));
    sender.join();
    writer.join();
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(buf, "data");
    EXPECT_NE(zolsqIsCaught(SIGINT), 0);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(InterruptedCall, WaitpidIsRetried) {
    pid_t pid = fork();
    if (pid == 0) {
        usleep(150 * 1000);
        _exit(7);
    }
    std::thread sender = signalLater(pthread_self(), SIGINT, 50ms);
    int status = 0;
    EXPECT_EQ(zolsysWaitpid(pid, &status, 0), pid);
    sender.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_NE(zolsqIsCaught(SIGINT), 0);
}

TEST_F(InterruptedCall, LockWaitIsRetried) {
    std::string path = ::testing::TempDir() + "sq_lock_XXXXXX";
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &fl) != 0)
            _exit(2);
        if (write(ready[1], "l", 1) != 1)
            _exit(3);
        usleep(200 * 1000);
        _exit(0);
    }
    char c;
    ASSERT_EQ(zolsysRead(ready[0], &c, 1), 1);
    std::thread sender = signalLater(pthread_self(), SIGINT, 50ms);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    EXPECT_EQ(zolsysFcntlLock(fd, F_SETLKW, &fl), 0) << strerror(errno);
    sender.join();
    int status = 0;
    EXPECT_EQ(zolsysWaitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(zolsqIsCaught(SIGINT), 0);
    close(ready[0]);
    close(ready[1]);
    close(fd);
    unlink(path.c_str());
}

// With SIGCHLD caught, the exit status of a child still reaches the code
// that waits for it (scriptlets, the signing program, %(command)).
TEST(SignalQueue, ChildSignalDoesNotTakeTheExitStatus) {
    ASSERT_EQ(zolsqEnable(SIGCHLD, nullptr), 1);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", "exit 3", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Let the handler run first: that is when a reaping handler would take
    // the status away.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!zolsqIsCaught(SIGCHLD) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_NE(zolsqIsCaught(SIGCHLD), 0);
    int status = 0;
    EXPECT_EQ(zolsysWaitpid(pid, &status, 0), pid) << strerror(errno);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(zolsqEnable(-SIGCHLD, nullptr), 0);
}

// The helpers that run the URL helper and %(command) keep their child's
// status and output while SIGCHLD is caught and another caught signal
// interrupts their wait.
TEST(SignalQueue, ChildHelpersKeepStatusAndOutputUnderSignals) {
    ASSERT_EQ(zolsqEnable(SIGCHLD, nullptr), 1);
    ASSERT_EQ(zolsqEnable(SIGINT, nullptr), 1);
    {
        std::thread sender = signalLater(pthread_self(), SIGINT, 50ms);
        int status = zolsysSpawnWait({"sh", "-c", "sleep 0.2; exit 3"});
        sender.join();
        ASSERT_GE(status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    }
    {
        std::thread sender = signalLater(pthread_self(), SIGINT, 50ms);
        std::string out;
        EXPECT_EQ(zolsysRunShell("sleep 0.2; echo done", out, 64), 0);
        sender.join();
        EXPECT_EQ(out, "done\n");
    }
    EXPECT_NE(zolsqIsCaught(SIGINT), 0);
    EXPECT_EQ(zolsqEnable(-SIGINT, nullptr), 0);
    EXPECT_EQ(zolsqEnable(-SIGCHLD, nullptr), 0);
}

TEST(Threads, StartRunsTheFunctionAndJoinWaits) {
    int value = 0;
    zolsqThread t = zolsqThreadStart(
        [](void *arg) -> void * {
            *static_cast<int *>(arg) = 42;
            return nullptr;
        },
        &value);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(zolsqThreadJoin(t), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(zolsqThreadJoin(nullptr), EINVAL);
}

} // namespace
