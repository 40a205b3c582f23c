// The "/@unixroot" convention and the no-change-of-root predicate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>

#include "platform/zolsys.h"
#include "platform/zolsys_spawn.h"

namespace {

// The environment belongs to the whole process, so UNIXROOT is removed after each test of this
// fixture. Otherwise a root set by one test would change how paths map in the next.
class UnixRoot : public ::testing::Test {
  protected:
    void TearDown() override { unsetenv("UNIXROOT"); }
};

TEST_F(UnixRoot, MapTable) {
    // The prefix counts when it starts the path and is followed by a slash or the end, so
    // "/@unixrootx/a" and the relative path stay as they are. An empty variable acts like an unset
    // one. A trailing slash of the root is not doubled: "/sb/" with "/@unixroot/" gives "/sb/".
    struct Case {
        const char *env; // nullptr = unset
        const char *path;
        const char *want;
    } cases[] = {
        {nullptr, "/@unixroot", "/"},
        {nullptr, "/@unixroot/etc/zolrc", "/etc/zolrc"},
        {"", "/@unixroot/etc", "/etc"},
        {"/sb", "/@unixroot", "/sb"},
        {"/sb/", "/@unixroot/", "/sb/"},
        {"/sb", "/@unixroot/usr/lib/zol", "/sb/usr/lib/zol"},
        {"/sb", "/@unixrootx/a", "/@unixrootx/a"},
        {"/sb", "/etc/nurk", "/etc/nurk"},
        {"/sb", "relative/@unixroot", "relative/@unixroot"},
        {"/", "/@unixroot/a", "/a"},
    };
    for (const Case &c : cases) {
        if (c.env)
            setenv("UNIXROOT", c.env, 1);
        else
            unsetenv("UNIXROOT");
        EXPECT_EQ(zolsysMapPath(c.path), c.want) << c.path << " with " << (c.env ? c.env : "(unset)");
    }
}

TEST_F(UnixRoot, NoRootPredicate) {
    for (const char *r : {"/", "/@unixroot", "/@unixroot/", ""})
        EXPECT_TRUE(zolsysRootIsNone(r)) << r;
    EXPECT_TRUE(zolsysRootIsNone(nullptr));
    // One trailing slash is allowed after the prefix, but runs of slashes are not collapsed, so
    // "//" counts as a real root.
    for (const char *r : {"/mnt", "/@unixroot/x", "//", "/@unixroot//"})
        EXPECT_FALSE(zolsysRootIsNone(r)) << r;
}

TEST_F(UnixRoot, WrappersMapAndSetCloseOnExec) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/zolsys.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("UNIXROOT", dir, 1);
    ASSERT_EQ(zolsysMkdir("/@unixroot/etc", 0755), 0);
    int fd = zolsysOpen("/@unixroot/etc/f", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    zolsysClose(fd);
    struct stat st;
    // Looks through the real directory name, which needs no mapping, to show that the file landed
    // under UNIXROOT.
    EXPECT_EQ(zolsysStat((std::string(dir) + "/etc/f").c_str(), &st), 0);
    FILE *fp = zolsysFopen("/@unixroot/etc/f", "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_TRUE(fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC);
    fclose(fp);
    std::string tmpl = "/@unixroot/etc/tmpXXXXXX";
    fd = zolsysMkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // The template is rewritten with the mapped name, so it now begins with the real directory and
    // can be passed to unlink directly.
    EXPECT_EQ(tmpl.rfind(dir, 0), 0u);
    zolsysClose(fd);
    EXPECT_EQ(zolsysUnlink(tmpl.c_str()), 0);
    EXPECT_EQ(zolsysRealpath("/@unixroot/etc/f"), zolsysRealpath((std::string(dir) + "/etc/f").c_str()));
    // A directory must be empty before rmdir, so the order is file, etc, root. The bare prefix in
    // the last call names the temporary directory itself.
    EXPECT_EQ(zolsysUnlink("/@unixroot/etc/f"), 0);
    EXPECT_EQ(zolsysRmdir("/@unixroot/etc"), 0);
    EXPECT_EQ(zolsysRmdir("/@unixroot"), 0);
}

} // namespace

namespace {

// A stream made on a descriptor: the descriptor is closed on exec, except
// the standard ones, which children must go on inheriting.
TEST(Fdopen, CloseOnExecSparesStandardDescriptors) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *fp = zolsysFdopen(fds[1], "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_TRUE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC);
    fclose(fp);
    close(fds[0]);

    // fclose on the stream below also closes descriptor 2, so a copy is kept to restore it from.
    int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    fp = zolsysFdopen(STDERR_FILENO, "w");
    ASSERT_NE(fp, nullptr);
    // The flags are read while the descriptor is still open, and judged after dup2 has put the old
    // standard error back.
    int flags = fcntl(STDERR_FILENO, F_GETFD);
    fclose(fp);
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_FALSE(flags & FD_CLOEXEC);
}

} // namespace

namespace {

// A program named by a "/@unixroot" path is run from the mapped path, as
// every other path the platform layer is given.
TEST_F(UnixRoot, SpawnedProgramPathIsMapped) {
    // With no UNIXROOT the prefix maps to the real root, so the program is /bin/sh. The exit code
    // 3 shows that the shell ran the command.
    unsetenv("UNIXROOT");
    int status = zolsysSpawnWait({"/@unixroot/bin/sh", "-c", "exit 3"});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // A bare name is still looked up along PATH.
    status = zolsysSpawnWait({"sh", "-c", "exit 4"});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

} // namespace
