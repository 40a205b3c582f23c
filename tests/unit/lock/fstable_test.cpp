// The mounted-file-system table and the sum of sizes per file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/zolmem.h"
#include "lib/fstable.h"
#include "lib/header.h"
#include "lib/zoltag.h"
#include "lib/zoltd.h"
#include "platform/zolsys_mount.h"

namespace {

// Checks the parsing of mountinfo text, the list of mounted file systems, the sums of file sizes
// per file system, the header tags that give out both, and the free-space query. Sums share the
// order of the list: usage[i] belongs to names[i]. The list is kept between calls, so a test drops
// it with zolFreeFilesystems when done. Tests that need mounts of their own run in a forked child,
// whose exit status carries the result back.
TEST(Mountinfo, FieldsAndEscapes) {
    // The mount point is the fifth field, with octal escapes: \040 is a blank, \134 a backslash,
    // \011 a tab and \012 a newline. An escape with only two digits, as in \04, stays as written.
    // Short and empty lines are skipped, and the last line counts without a newline.
    std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:5 / /mnt/with\\040blank rw - tmpfs tmpfs rw\n"
        "24 22 0:6 / /a\\134b\\011c\\012d rw - tmpfs tmpfs rw\n"
        "25 22 0:7 / /keep\\04 rw - tmpfs tmpfs rw\n"
        "short line\n"
        "\n"
        "26 22 0:8 / /last rw - tmpfs tmpfs rw";
    std::vector<std::string> points;
    zolsysParseMountinfo(text, &points);
    std::vector<std::string> want = {"/", "/mnt/with blank", "/a\\b\tc\nd", "/keep\\04", "/last"};
    EXPECT_EQ(points, want);
}

TEST(Filesystems, ListHasTheRootAndIsKept) {
    const char **names = nullptr;
    int n = 0;
    ASSERT_EQ(zolGetFilesystemList(&names, &n), 0);
    ASSERT_GT(n, 0);
    bool root = false;
    for (int i = 0; i < n; i++)
        root = root || std::strcmp(names[i], "/") == 0;
    EXPECT_TRUE(root);
    // The array ends with a null pointer after the n names.
    EXPECT_EQ(names[n], nullptr);
    const char **again = nullptr;
    ASSERT_EQ(zolGetFilesystemList(&again, nullptr), 0);
    // The same pointer shows that the second call gave out the kept list instead of building a new
    // one. The count pointer may be null.
    EXPECT_EQ(again, names);
    zolFreeFilesystems();
}

// Gives the position of the first entry with this mount point, which also indexes the usage array,
// or -1 if there is none or the list cannot be had.
int indexOf(const char *mnt) {
    const char **names = nullptr;
    int n = 0;
    if (zolGetFilesystemList(&names, &n) != 0)
        return -1;
    for (int i = 0; i < n; i++)
        if (std::strcmp(names[i], mnt) == 0)
            return i;
    return -1;
}

TEST(Filesystems, UsageOneDirectoryAndMissingParents) {
    // Files need not exist: a path below missing directories counts for the file system of its
    // nearest existing parent. The sum, 100 + 23 + 5000000000 + 1 = 5000000124, does not fit in 32
    // bits.
    const char *paths[] = {"/usr/bin/a", "/usr/bin/b", "/no/such/dir/below/x", "/top"};
    uint64_t sizes[] = {100, 23, 5000000000ull, 1};
    uint64_t *usage = nullptr;
    ASSERT_EQ(zolGetFilesystemUsage(paths, sizes, 4, &usage, 0), 0);
    ASSERT_NE(usage, nullptr);
    struct stat usr, top;
    ASSERT_EQ(stat("/usr/bin", &usr), 0);
    ASSERT_EQ(stat("/", &top), 0);
    int n = 0;
    ASSERT_EQ(zolGetFilesystemList(nullptr, &n), 0);
    uint64_t total = 0;
    for (int i = 0; i < n; i++)
        total += usage[i];
    EXPECT_EQ(total, 5000000124ull);
    // /usr/bin may be on a file system of its own; only when it shares the root's device does the
    // whole sum belong to "/".
    if (usr.st_dev == top.st_dev)
        EXPECT_EQ(usage[indexOf("/")], 5000000124ull);
    zolFree(usage);
    ASSERT_EQ(zolGetFilesystemUsage(paths, sizes, 4, nullptr, 0), 0);
    zolFreeFilesystems();
}

TEST(Filesystems, Tags) {
    Header h = headerNew();
    const char *bases[] = {"a", "b"};
    const char *dirs[] = {"/usr/bin/"};
    // Both files use directory 0, which makes them /usr/bin/a and /usr/bin/b.
    uint32_t dix[] = {0, 0};
    uint64_t sizes[] = {1000, 24};
    headerPutStringArray(h, ZOLTAG_BASENAMES, bases, 2);
    headerPutStringArray(h, ZOLTAG_DIRNAMES, dirs, 1);
    headerPutUint32(h, ZOLTAG_DIRINDEXES, dix, 2);
    headerPutUint64(h, ZOLTAG_LONGFILESIZES, sizes, 2);
    int n = 0;
    ASSERT_EQ(zolGetFilesystemList(nullptr, &n), 0);

    zoltd td = zoltdNew();
    // The header never had this tag stored; the value is computed on request.
    ASSERT_TRUE(headerGet(h, ZOLTAG_FSNAMES, td, HEADERGET_EXT));
    EXPECT_EQ(zoltdCount(td), (uint32_t)n);
    EXPECT_EQ(zoltdType(td), ZOLTYPE_STRING_ARRAY);
    // Frees only the data, so that the same container can take the next tag.
    zoltdFreeData(td);
    ASSERT_TRUE(headerGet(h, ZOLTAG_FSSIZES, td, HEADERGET_EXT));
    ASSERT_EQ(zoltdCount(td), (uint32_t)n);
    uint64_t total = 0;
    for (int i = 0; i < n; i++)
        total += static_cast<uint64_t *>(td->data)[i];
    EXPECT_EQ(total, 1024u);
    zoltdFreeData(td);

    // Without files: one zero per file system.
    Header empty = headerNew();
    ASSERT_TRUE(headerGet(empty, ZOLTAG_FSSIZES, td, HEADERGET_EXT));
    ASSERT_EQ(zoltdCount(td), (uint32_t)n);
    EXPECT_EQ(static_cast<uint64_t *>(td->data)[0], 0u);
    zoltdFreeData(td);

    // Sizes that do not match the file list give no value.
    uint64_t one[] = {5};
    // The old sizes go first, so that the tag holds one size against two files.
    headerDel(h, ZOLTAG_LONGFILESIZES);
    headerPutUint64(h, ZOLTAG_LONGFILESIZES, one, 1);
    EXPECT_FALSE(headerGet(h, ZOLTAG_FSSIZES, td, HEADERGET_EXT));
    zoltdFree(td);
    headerFree(empty);
    headerFree(h);
    zolFreeFilesystems();
}

// Runs fn in a child with a mount namespace of its own; its exit status is
// the number of the first failing check (0: all passed, 77: no namespace).
template <typename Fn> int inMountNamespace(Fn fn) {
    pid_t pid = fork();
    if (pid == 0) {
        // Read before unshare, because in a new user namespace the ids show as unmapped until the
        // maps are written.
        uid_t uid = geteuid();
        gid_t gid = getegid();
        // An ordinary user needs a user namespace as well to gain the right to mount.
        if (uid != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                _exit(77);
            auto put = [](const char *file, const std::string &text) {
                int fd = open(file, O_WRONLY);
                // The kernel takes an id map in a single write, so a short write counts as
                // failure.
                bool ok = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
                if (fd >= 0)
                    close(fd);
                return ok;
            };
            // Without privileges, gid_map can be written only after setgroups is denied. The
            // result goes unchecked because a failure that matters makes the gid_map write fail.
            put("/proc/self/setgroups", "deny");
            // For uid 1000 the line is "0 1000 1": id 0 inside stands for 1000 outside, for a
            // single id.
            if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                _exit(77);
        } else if (unshare(CLONE_NEWNS) != 0) {
            _exit(77);
        }
        // Makes every mount private, so that what the child mounts does not spread to the parent's
        // namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        // _exit keeps the child from running the exit handlers and flushing the stdio buffers it
        // copied from the test process.
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 100 marks a child ended by a signal, apart from the numbers the checks use.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Filesystems, TmpfsWithBlankInItsName) {
    char tmpl[] = "/tmp/zolfs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string mnt = dir + "/with blank";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    int rc = inMountNamespace([&]() -> int {
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
            return 77;
        if (mkdir((mnt + "/sub").c_str(), 0755) != 0)
            return 1;
        // The list must be read after the mount. A list kept by the parent before the fork would
        // be inherited here and lack the new entry.
        int ix = indexOf(mnt.c_str());
        if (ix < 0)
            return 2;
        // The first two belong to the tmpfs, although new/dir does not exist there: 10 + 20 = 30.
        // The third lies beside the mount point, so its 400 must go to another file system.
        std::string a = mnt + "/sub/a", b = mnt + "/new/dir/b", c = dir + "/c";
        const char *paths[] = {a.c_str(), b.c_str(), c.c_str()};
        uint64_t sizes[] = {10, 20, 400};
        uint64_t *usage = nullptr;
        if (zolGetFilesystemUsage(paths, sizes, 3, &usage, 0) != 0)
            return 3;
        int other = -1;
        int n = 0;
        zolGetFilesystemList(nullptr, &n);
        for (int i = 0; i < n; i++)
            if (i != ix && usage[i] == 400)
                other = i;
        int bad = usage[ix] != 30 ? 4 : other < 0 ? 5 : 0;
        zolFree(usage);
        zolFreeFilesystems();
        return bad;
    });
    // The mount went away with the child's namespace, so only plain directories are left. Removing
    // them before the skip keeps a skipped test from leaving them behind.
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(rc, 0);
}

TEST(Filesystems, SpaceOfTmpfsReadOnlyAndWithoutInodeCounts) {
    char tmpl[] = "/tmp/zolfs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string a = dir + "/a", b = dir + "/b";
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    int rc = inMountNamespace([&]() -> int {
        // nr_inodes=100 sets a limit that can be checked, while nr_inodes=0 means no limit and so
        // no count to report.
        if (mount("tmpfs", a.c_str(), "tmpfs", 0, "size=1m,nr_inodes=100") != 0 ||
            mount("tmpfs", b.c_str(), "tmpfs", 0, "size=1m,nr_inodes=0") != 0)
            return 77;
        zolsysFsSpace sa, sb;
        if (zolsysGetFsSpace(a.c_str(), &sa) != 0 || zolsysGetFsSpace(b.c_str(), &sb) != 0)
            return 1;
        if (sa.bsize <= 0 || sa.bavail <= 0 || sa.iavail <= 0 || sa.iavail > 100 || sa.readOnly)
            return 2;
        // -1 says that there is no inode count, which differs from 0, no inodes left.
        if (sb.iavail != -1)
            return 3;
        if (mount(nullptr, a.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return 77;
        // The blocks are still free, but a read-only file system must report none available.
        if (zolsysGetFsSpace(a.c_str(), &sa) != 0 || sa.bavail != 0 || !sa.readOnly)
            return 4;
        return 0;
    });
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(rc, 0);
}

} // namespace
