// The tree keeps the directories it resolved open: whatever the tree itself
// does to a name on the way (a rename, a removal, a link put in a
// directory's place) the next call resolves afresh, and a planted link
// still never leads outside the root.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/zolsys_tree.h"
#include "tests/unit/fsm/tree_fixture.h"

namespace {

class DirCache : public TreeFixture {
  protected:
    bool hostExists(const std::string &p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }
    // A new file at path through the tree, closed at once.
    int create(const char *path) {
        int fd = zolsysTreeOpen(t_, path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return -1;
        close(fd);
        return 0;
    }
};

TEST_F(DirCache, RenamedDirectoryIsResolvedAgain) {
    ASSERT_EQ(zolsysTreeMkdir(t_, "/a", 0755), 0);
    ASSERT_EQ(create("/a/x"), 0);
    ASSERT_EQ(zolsysTreeRename(t_, "/a", "/b"), 0);
    ASSERT_EQ(zolsysTreeMkdir(t_, "/a", 0755), 0);
    ASSERT_EQ(create("/a/y"), 0);
    EXPECT_TRUE(hostExists(root_ + "/a/y"));
    EXPECT_FALSE(hostExists(root_ + "/b/y"));
    EXPECT_TRUE(hostExists(root_ + "/b/x"));
}

TEST_F(DirCache, DirectoryReplacedByOutwardLinkStaysInside) {
    ASSERT_EQ(zolsysTreeMkdir(t_, "/d", 0755), 0);
    ASSERT_EQ(create("/d/f"), 0);
    ASSERT_EQ(zolsysTreeUnlink(t_, "/d/f"), 0);
    ASSERT_EQ(zolsysTreeRmdir(t_, "/d"), 0);
    ASSERT_EQ(zolsysTreeSymlink(t_, out_.c_str(), "/d"), 0);
    // Resolved below the root, the link's target does not exist there.
    EXPECT_EQ(create("/d/g"), -1);
    EXPECT_FALSE(hostExists(out_ + "/g"));
    EXPECT_FALSE(hostExists(root_ + "/d/g"));
}

TEST_F(DirCache, NewFileRenamedOverLinkDropsWhatItLedTo) {
    ASSERT_EQ(zolsysTreeMkdir(t_, "/real", 0755), 0);
    ASSERT_EQ(zolsysTreeSymlink(t_, "/real", "/lnk"), 0);
    ASSERT_EQ(create("/lnk/z"), 0); // "/lnk" resolved and kept
    ASSERT_EQ(create("/t;1"), 0);
    ASSERT_EQ(zolsysTreeRename(t_, "/t;1", "/lnk"), 0);
    struct stat st;
    ASSERT_EQ(zolsysTreeLstat(t_, "/lnk", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    errno = 0;
    EXPECT_EQ(zolsysTreeLstat(t_, "/lnk/z", &st), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(create("/lnk/w"), -1);
    EXPECT_FALSE(hostExists(root_ + "/real/w"));
}

TEST_F(DirCache, NewFileTakesItsNameAmongManyDirectories) {
    // More directories than the tree keeps open, visited in turn.
    const int kDirs = 40;
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < kDirs; i++) {
            std::string dir = "/d" + std::to_string(i);
            if (round == 0)
                ASSERT_EQ(zolsysTreeMkdir(t_, dir.c_str(), 0755), 0);
            std::string tmp = dir + "/f" + std::to_string(round) + ";tmp";
            std::string fin = dir + "/f" + std::to_string(round);
            ASSERT_EQ(create(tmp.c_str()), 0) << tmp;
            ASSERT_EQ(zolsysTreeRename(t_, tmp.c_str(), fin.c_str()), 0) << fin;
            EXPECT_TRUE(hostExists(root_ + fin));
        }
    // An existing name is still replaced, as rename does.
    ASSERT_EQ(create("/d0/g;tmp"), 0);
    ASSERT_EQ(zolsysTreeRename(t_, "/d0/g;tmp", "/d0/f0"), 0);
    EXPECT_FALSE(hostExists(root_ + "/d0/g;tmp"));
}

} // namespace
