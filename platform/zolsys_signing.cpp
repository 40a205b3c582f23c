#include "platform/zolsys_signing.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/zolsys.h"
#include "platform/zolsys_retry.h"

extern char **environ;

namespace {

// Descriptors at or above this are out of the way of 0 to 3 in the child.
constexpr int HIGH_FD = 10;

std::vector<std::string> childEnvironment(const zolsysSecretChild &c) {
    std::vector<std::string> env;
    auto named = [](const std::string &entry, const std::string &name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
               entry[name.size()] == '=';
    };
    for (char **e = environ; e && *e; e++) {
        std::string entry = *e;
        bool drop = false;
        for (const std::string &u : c.unsetEnv)
            drop = drop || named(entry, u);
        for (const auto &s : c.setEnv)
            drop = drop || named(entry, s.first);
        if (!drop)
            env.push_back(entry);
    }
    for (const auto &s : c.setEnv)
        env.push_back(s.first + "=" + s.second);
    return env;
}

// In the child: only async-signal-safe calls from here on.
[[noreturn]] void runChild(const char *program, char *const argv[], char *const envp[], int readFd,
                           int reportFd, const zolsysSecretChild &c) {
    // The program starts with the signals a fresh process has: none
    // blocked (a database write may block some here), SIGPIPE at default.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int rd = fcntl(readFd, F_DUPFD_CLOEXEC, HIGH_FD);
    int report = fcntl(reportFd, F_DUPFD_CLOEXEC, HIGH_FD);
    if (rd < 0 || report < 0)
        _exit(1);
    if (c.nullStdin || c.nullStdout || c.nullStderr) {
        int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nul < 0)
            _exit(1);
        if ((c.nullStdin && dup2(nul, STDIN_FILENO) < 0) ||
            (c.nullStdout && dup2(nul, STDOUT_FILENO) < 0) ||
            (c.nullStderr && dup2(nul, STDERR_FILENO) < 0))
            _exit(1);
    }
    if (dup2(rd, ZOLSYS_SECRET_FD) < 0)
        _exit(1);
    execve(program, argv, envp);
    int err = errno;
    ssize_t w = write(report, &err, sizeof err);
    (void)w;
    _exit(1);
}

// Writes all of len bytes; 0, or the errno of the failure.
int writeAll(int fd, const char *p, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

int zolsysRunWithSecret(const zolsysSecretChild &child, const char *secret, size_t len,
                        zolsysSecretResult *result) {
    zolsysSecretResult res;
    if (child.program.empty() || child.argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Everything the child needs is built before the fork.
    std::string program = zolsysMapPath(child.program.c_str());
    std::vector<char *> av;
    for (const std::string &a : child.argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    std::vector<std::string> env = childEnvironment(child);
    std::vector<char *> ev;
    for (const std::string &e : env)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);

    int secretPipe[2];
    int reportPipe[2];
    if (pipe2(secretPipe, O_CLOEXEC) < 0) {
        if (result)
            result->pipeErrno = errno;
        return -1;
    }
    if (pipe2(reportPipe, O_CLOEXEC) < 0) {
        int err = errno;
        close(secretPipe[0]);
        close(secretPipe[1]);
        if (result)
            result->pipeErrno = err;
        errno = err;
        return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        for (int fd : {secretPipe[0], secretPipe[1], reportPipe[0], reportPipe[1]})
            close(fd);
        errno = err;
        return -1;
    }
    if (pid == 0)
        runChild(program.c_str(), av.data(), ev.data(), secretPipe[0], reportPipe[1], child);

    close(secretPipe[0]);
    close(reportPipe[1]);

    // A child that is gone must not take this process with it.
    struct sigaction ignore {}, saved{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved);
    if (secret && len)
        res.writeErrno = writeAll(secretPipe[1], secret, len);
    close(secretPipe[1]);
    sigaction(SIGPIPE, &saved, nullptr);

    int execErr = 0;
    ssize_t n;
    do
        n = read(reportPipe[0], &execErr, sizeof execErr);
    while (n < 0 && errno == EINTR);
    close(reportPipe[0]);
    if (n == static_cast<ssize_t>(sizeof execErr))
        res.execErrno = execErr;

    int status = 0;
    if (zolsysWaitpid(pid, &status, 0) < 0)
        return -1;
    res.status = status;
    if (result)
        *result = res;
    return 0;
}

ssize_t zolsysReadSecret(const char *prompt, char *buf, size_t size) {
    if (!buf || size == 0)
        return -1;
    buf[0] = '\0';
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    int in = tty >= 0 ? tty : STDIN_FILENO;
    int out = tty >= 0 ? tty : STDERR_FILENO;

    struct termios saved {};
    bool restore = false;
    if (isatty(in) && tcgetattr(in, &saved) == 0) {
        struct termios quiet = saved;
        // No echo, and no signal characters either: a ^C must not leave the
        // terminal without echo.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG);
        restore = tcsetattr(in, TCSAFLUSH, &quiet) == 0;
    }
    if (prompt && *prompt && writeAll(out, prompt, strlen(prompt)) != 0) {
        // The prompt is a courtesy; reading goes on without it.
    }

    size_t got = 0;
    bool failed = false;
    for (;;) {
        char c;
        ssize_t n = read(in, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input ends the line: an empty pass phrase, as for a key
        // that has none.
        failed = n < 0;
        if (n <= 0)
            break;
        if (c == '\n')
            break;
        if (got + 1 < size)
            buf[got++] = c;
        zolsysWipe(&c, 1);
    }
    buf[got] = '\0';

    if (restore) {
        tcsetattr(in, TCSAFLUSH, &saved);
        // The newline the user typed was not echoed.
        if (writeAll(out, "\n", 1) != 0) {
        }
    }
    if (tty >= 0)
        close(tty);
    return failed ? -1 : static_cast<ssize_t>(got);
}

void zolsysWipe(void *p, size_t len) {
    if (p && len)
        explicit_bzero(p, len);
}
