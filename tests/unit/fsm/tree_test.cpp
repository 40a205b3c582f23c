// File calls resolved below a root: "..", absolute and relative links, and
// the "/@unixroot" prefix never lead outside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/zolsys_tree.h"
#include "tests/unit/fsm/tree_fixture.h"

namespace {

// The tests plant links and odd paths in the scratch root, partly with plain host calls, and then
// act on them through the tree. Success is judged from the host's side: the neighbouring out
// directory must stay empty, while names that resolve inside the root must appear there. The last
// test covers path translation, listing, renaming and linking.
class Tree : public TreeFixture {
  protected:
    bool outsideEmpty() {
        std::vector<std::string> names;
        zolsysTree o = zolsysTreeOpen(out_.c_str());
        zolsysTreeList(o, "/", &names);
        zolsysTreeClose(o);
        return names.empty();
    }
};

TEST_F(Tree, DotDotAndLinksStayInside) {
    ASSERT_EQ(symlink(out_.c_str(), (root_ + "/abs").c_str()), 0);
    ASSERT_EQ(symlink("../../../../..", (root_ + "/up").c_str()), 0);
    // This is the host path of out without its leading slash. Appended to enough ".." steps, it
    // would reach the real directory if the climb got past the root.
    std::string rel = out_.substr(1);
    struct Case {
        std::string path;
    } cases[] = {
        {"/../out/x"}, {"/../../../../" + rel + "/x"}, {"/abs/x"}, {"/up/" + rel + "/x"},
        {"/@unixroot/../out/x"}, {"/@unixroot/abs/y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The result is not checked, because some of these paths have no parent inside the root
        // and may fail. What counts is that neither the file, the directory nor the link lands
        // outside.
        int fd = zolsysTreeOpen(t_, c.path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            close(fd);
        (void)zolsysTreeMkdir(t_, (c.path + "d").c_str(), 0755);
        (void)zolsysTreeSymlink(t_, "/etc", (c.path + "l").c_str());
        EXPECT_TRUE(outsideEmpty());
    }
    // ".." at the top is the root itself: "/../f" is "/f".
    int fd = zolsysTreeOpen(t_, "/../f", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat sb;
    EXPECT_EQ(stat((root_ + "/f").c_str(), &sb), 0);
}

TEST_F(Tree, LastComponentIsNeverFollowed) {
    ASSERT_EQ(symlink((out_ + "/victim").c_str(), (root_ + "/l").c_str()), 0);
    // The link dangles and O_EXCL is absent, so an ordinary open would follow it and create victim
    // in out.
    EXPECT_LT(zolsysTreeOpen(t_, "/l", O_WRONLY | O_CREAT, 0600), 0);
    EXPECT_LT(zolsysTreeChmod(t_, "/l", 0777), 0);
    EXPECT_EQ(errno, ELOOP);
    struct stat sb;
    ASSERT_EQ(zolsysTreeLstat(t_, "/l", &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    EXPECT_EQ(zolsysTreeUnlink(t_, "/l"), 0);
    EXPECT_TRUE(outsideEmpty());
}

TEST_F(Tree, StatFollowsInsideTheRoot) {
    ASSERT_EQ(mkdir((root_ + "/real").c_str(), 0700), 0);
    // The target is absolute, so it must be looked up from the tree's root; the directory was made
    // at root_ + "/real".
    ASSERT_EQ(symlink("/real", (root_ + "/l").c_str()), 0);
    struct stat sb;
    ASSERT_EQ(zolsysTreeStat(t_, "/l", &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(zolsysTreeStat(t_, "/", &sb), 0);
    EXPECT_EQ(zolsysTreeLstat(t_, "/@unixroot", &sb), 0);
}

// No /a exists here, so EINVAL instead of ENOENT shows that the last name is refused before its
// parent is looked up.
TEST_F(Tree, EmptyDotAndDotDotNamesAreRefused) {
    for (const char *p : {"/a/.", "/a/..", "/.", "/.."}) {
        SCOPED_TRACE(p);
        errno = 0;
        EXPECT_LT(zolsysTreeMkdir(t_, p, 0755), 0);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST_F(Tree, HostPathsAndListing) {
    ASSERT_EQ(mkdir((root_ + "/d").c_str(), 0755), 0);
    EXPECT_EQ(zolsysTreeHostPath(t_, "/d/x"), root_ + "/d/x");
    EXPECT_EQ(zolsysTreeHostPath(t_, "/@unixroot/d/x"), root_ + "/d/x");
    int fd = zolsysTreeOpen(t_, "/d/x;deadbeef", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    std::vector<std::string> names;
    ASSERT_EQ(zolsysTreeList(t_, "/d/", &names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"x;deadbeef"});
    EXPECT_EQ(zolsysTreeRename(t_, "/d/x;deadbeef", "/d/x"), 0);
    EXPECT_EQ(zolsysTreeLink(t_, "/d/x", "/d/y"), 0);
    struct stat a, b;
    ASSERT_EQ(zolsysTreeLstat(t_, "/d/x", &a), 0);
    ASSERT_EQ(zolsysTreeLstat(t_, "/d/y", &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    // Both x and y are still in d, so the removal must fail and leave errno for the caller.
    EXPECT_EQ(zolsysTreeRmdir(t_, "/d"), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
}

} // namespace
