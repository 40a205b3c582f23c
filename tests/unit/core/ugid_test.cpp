// User and group names: "root" without a look-up, the group fallbacks, and
// cached answers that equal fresh look-ups. The scenarios that need chosen
// user and group databases run in a child with its own mount namespace, in
// which files are bound over /etc/passwd and /etc/group.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/ugid.h"

namespace {

std::string orNull(const char *s) { return s ? s : "(null)"; }

// A run of checks in a child; failures come back as lines on a pipe.
class Checks {
  public:
    explicit Checks(int fd) : fd_(fd) {}
    void eq(const std::string &what, const std::string &got, const std::string &want) {
        if (got != want) {
            std::string line = what + ": got " + got + ", want " + want + "\n";
            if (write(fd_, line.data(), line.size()) < 0)
                _exit(99);
        }
    }

  private:
    int fd_;
};

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// Runs body with the given files bound over /etc/passwd and /etc/group;
// skips when this host does not allow a private mount namespace.
void withDatabases(const std::string &passwd, const std::string &group,
                   const std::function<void(Checks &, const std::string &, const std::string &)> &body) {
    std::string dir = ::testing::TempDir();
    std::string pw = dir + "ugid_passwd_" + std::to_string(getpid());
    std::string gr = dir + "ugid_group_" + std::to_string(getpid());
    writeFile(pw, passwd);
    writeFile(gr, group);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(pw.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
            mount(gr.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        Checks checks(fds[1]);
        body(checks, pw, gr);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        report.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    unlink(pw.c_str());
    unlink(gr.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by a signal";
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(report, "");
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::string uname(uid_t uid) { return orNull(uidToUname(uid)); }
std::string gname(gid_t gid) { return orNull(gidToGname(gid)); }
std::string uid(const char *name) {
    uid_t u = 12345;
    int rc = unameToUid(name, &u);
    return rc == 0 ? std::to_string(u) : "-1";
}
std::string gid(const char *name) {
    gid_t g = 12345;
    int rc = gnameToGid(name, &g);
    return rc == 0 ? std::to_string(g) : "-1";
}

const char kPasswd[] = "alice:x:1001:1001::/home/alice:/bin/sh\n"
                       "bob:x:1002:1002::/home/bob:/bin/sh\n";
const char kGroup[] = "staff:x:50:\n"
                      "users:x:100:alice\n";

TEST(UserGroupNames, KnownUnknownAndBuiltIn) {
    withDatabases(kPasswd, kGroup, [](Checks &c, const std::string &, const std::string &) {
        struct {
            const char *what;
            std::string got, want;
        } cases[] = {
            {"uid 1001", uname(1001), "alice"},
            {"uid 1002", uname(1002), "bob"},
            {"uid 1001 again", uname(1001), "alice"},
            {"unknown uid", uname(4242), "(null)"},
            {"uid 0", uname(0), "root"},
            {"uid -1 clears", uname(static_cast<uid_t>(-1)), "(null)"},
            {"gid 50", gname(50), "staff"},
            {"gid 100", gname(100), "users"},
            {"unknown gid", gname(4242), "(null)"},
            {"gid 0", gname(0), "root"},
            {"gid -1 clears", gname(static_cast<gid_t>(-1)), "(null)"},
            {"alice", uid("alice"), "1001"},
            {"unknown user", uid("nosuchuser"), "-1"},
            {"user root", uid("root"), "0"},
            {"user NULL", uid(nullptr), "-1"},
            {"staff", gid("staff"), "50"},
            {"unknown group", gid("nosuchgroup"), "-1"},
            {"group root", gid("root"), "0"},
            {"group NULL", gid(nullptr), "-1"},
            // Databases without these groups get the usual numbers.
            {"lock fallback", gid("lock"), "54"},
            {"mail fallback", gid("mail"), "12"},
        };
        for (auto &k : cases)
            c.eq(k.what, k.got, k.want);
    });
}

// "root" needs no database at all.
TEST(UserGroupNames, RootWithEmptyDatabases) {
    withDatabases("", "", [](Checks &c, const std::string &, const std::string &) {
        c.eq("uid 0", uname(0), "root");
        c.eq("gid 0", gname(0), "root");
        c.eq("user root", uid("root"), "0");
        c.eq("group root", gid("root"), "0");
        c.eq("uid 1001", uname(1001), "(null)");
        c.eq("alice", uid("alice"), "-1");
    });
}

// After the databases change (a package added users), a cleared cache and
// the name look-ups give what a fresh look-up gives; groups that now exist
// take their database value over the fallback.
TEST(UserGroupNames, ChangedDatabasesAfterClearing) {
    withDatabases(kPasswd, kGroup, [](Checks &c, const std::string &pw, const std::string &gr) {
        c.eq("uid 1001 before", uname(1001), "alice");
        c.eq("gid 50 before", gname(50), "staff");
        c.eq("lock before", gid("lock"), "54");
        writeFile(pw, "carol:x:1001:1001::/home/carol:/bin/sh\n");
        writeFile(gr, "wheel:x:50:\nlock:x:99:\nmail:x:8:\n");
        uidToUname(static_cast<uid_t>(-1));
        gidToGname(static_cast<gid_t>(-1));
        c.eq("uid 1001 after", uname(1001), "carol");
        c.eq("gid 50 after", gname(50), "wheel");
        c.eq("alice after", uid("alice"), "-1");
        c.eq("carol after", uid("carol"), "1001");
        c.eq("lock after", gid("lock"), "99");
        c.eq("mail after", gid("mail"), "8");
    });
}

// On the host's own databases every answer, asked in any order, equals a
// fresh look-up.
TEST(UserGroupNames, AnswersEqualFreshLookUps) {
    std::vector<std::pair<uid_t, std::string>> users;
    setpwent();
    while (struct passwd *pw = getpwent())
        users.emplace_back(pw->pw_uid, pw->pw_name);
    endpwent();
    for (int round = 0; round < 2; round++) {
        for (auto &[u, name] : users) {
            if (u == 0)
                continue;
            struct passwd *fresh = getpwuid(u);
            ASSERT_NE(fresh, nullptr);
            EXPECT_EQ(uname(u), fresh->pw_name);
            uid_t back = 0;
            EXPECT_EQ(unameToUid(name.c_str(), &back), 0) << name;
            EXPECT_EQ(back, getpwnam(name.c_str())->pw_uid) << name;
        }
    }
    uidToUname(static_cast<uid_t>(-1));
}

} // namespace
