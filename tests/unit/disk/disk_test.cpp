// The disk-space table on small file systems of a private mount
// namespace: the 21/20 margin for blocks and inodes, read-only file
// systems, file systems without inode counts, shortages reported again
// for a later element, and the mount point an entry names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/zolmem.h"
#include "lib/disktable.h"
#include "lib/header.h"
#include "lib/zolps.h"
#include "lib/zolte.h"
#include "lib/zolts.h"
#include "lib/zolts_internal.h"
#include "platform/zolsys_mount.h"
#include "tests/unit/dispositions/dispositions_fixture.h"

namespace {

// Exit status of a child that found no mount namespace.
constexpr int kNoNamespace = 77;

// Runs fn in a child with a mount namespace of its own; its exit status
// is the number of the first failing check (0: all passed).
template <typename Fn> int inMountNamespace(Fn fn) {
    // A process cannot easily return to its old namespace, so the change is made in a child and
    // ends with it. Failures of gtest checks in the child would not reach the parent, which is why
    // fn returns a number.
    pid_t pid = fork();
    if (pid == 0) {
        // Read before unshare, because in a new user namespace without mappings the process no
        // longer sees its real ids.
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (uid != 0) {
            // An ordinary user may not make a mount namespace alone; a user namespace made in the
            // same call grants the right to do so.
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                _exit(kNoNamespace);
            auto put = [](const char *file, const std::string &text) {
                int fd = open(file, O_WRONLY);
                // The kernel takes an id map in a single write, so a short write counts as failure
                // and is not continued.
                bool ok = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
                if (fd >= 0)
                    close(fd);
                return ok;
            };
            // An unprivileged process may write its gid_map only after setgroups is denied, so
            // this comes first. Its own result is not checked: where the denial was needed and
            // failed, the gid_map write below fails.
            put("/proc/self/setgroups", "deny");
            // The line maps id 0 inside to the caller's id outside, for a range of one.
            if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                _exit(kNoNamespace);
        } else if (unshare(CLONE_NEWNS) != 0) {
            _exit(kNoNamespace);
        }
        // Mounts may be shared between namespaces, and a new namespace keeps that setting. Making
        // the whole tree private keeps the test's mounts from showing up outside the child.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(kNoNamespace);
        // _exit skips exit handlers and the flushing of stdio buffers, both inherited from the
        // test process, which would otherwise run or print twice.
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 100, which differs from 0, from 77 and from the small
    // numbers of the checks.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// An install element of one file, for the problem checks.
zolte element(zolts ts, const char *name) {
    // The element only gives the problems a package to be reported for; the tests feed sizes to
    // the table directly. The caller frees it with zolteFree.
    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, name);
    headerPutString(h, ZOLTAG_VERSION, "1");
    headerPutString(h, ZOLTAG_RELEASE, "1");
    headerPutString(h, ZOLTAG_ARCH, "i386");
    headerPutString(h, ZOLTAG_OS, "os2");
    const char *bn[] = {"f"};
    const char *dn[] = {"/@unixroot/opt/"};
    uint32_t di[] = {0};
    headerPutStringArray(h, ZOLTAG_BASENAMES, bn, 1);
    headerPutStringArray(h, ZOLTAG_DIRNAMES, dn, 1);
    headerPutUint32(h, ZOLTAG_DIRINDEXES, di, 1);
    zolte te = zolteNew(ts, h, TR_ADDED, nullptr, nullptr);
    // Drops this function's own reference to the header; the element is used after this.
    headerFree(h);
    return te;
}

struct Problem {
    int type;
    std::string text;
    // The amount that is missing: bytes for blocks, a plain count for inodes.
    uint64_t number;
};

std::vector<Problem> problems(zolts ts) {
    // Returns copies of all problems recorded so far. The list keeps growing over several checks,
    // so the tests compare its total size.
    std::vector<Problem> out;
    zolpsi psi = zolpsInitIterator(ts->probs);
    while (zolpsNextIterator(psi) >= 0) {
        zolProblem p = zolpsGetProblem(psi);
        // A problem without a string gives an empty text, since a std::string must not be built
        // from null.
        out.push_back({zolProblemGetType(p), zolProblemGetStr(p) ? zolProblemGetStr(p) : "",
                       zolProblemGetNumber(p)});
    }
    zolpsFreeIterator(psi);
    return out;
}

class Disk : public ::testing::Test {
  protected:
    // Runs in the parent, so the child finds both directories in place.
    void SetUp() override {
        char tmpl[] = "/tmp/zoldisk-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        mnt_ = dir_ + "/fs";
        ASSERT_EQ(mkdir(mnt_.c_str(), 0755), 0);
    }
    // Mounts made by the child are gone with its namespace, so this removes plain directories.
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // Has to be the last step of a test: GTEST_SKIP returns from this function only, not from the
    // test that called it.
    void expectPassed(int rc) {
        if (rc == kNoNamespace)
            GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(rc, 0);
    }
    // Fills the mounted file system until exactly want blocks are left.
    bool leaveBlocks(int64_t want) {
        std::string fill = mnt_ + "/fill";
        // Each round measures again and writes the difference, as the free count need not fall by
        // exactly what was written. Eight rounds bound the attempt.
        for (int round = 0; round < 8; round++) {
            zolsysFsSpace sp;
            if (zolsysGetFsSpace(mnt_.c_str(), &sp) != 0)
                return false;
            if (sp.bavail == want)
                return true;
            // The fill file only grows, so going below the target cannot be undone.
            if (sp.bavail < want)
                return false;
            std::string block(static_cast<size_t>(sp.bsize), 'x');
            FILE *fp = std::fopen(fill.c_str(), "ab");
            if (!fp)
                return false;
            for (int64_t i = 0; i < sp.bavail - want; i++)
                std::fwrite(block.data(), 1, block.size(), fp);
            // Closing flushes the buffered blocks; without it the next measurement would still see
            // them as free.
            std::fclose(fp);
        }
        return false;
    }
    // Has to be called in the child after mounting, when the path leads to the new file system;
    // before that it gives the device of the parent directory. A failed stat gives 0.
    uint64_t dev() const {
        struct stat sb;
        return stat(mnt_.c_str(), &sb) == 0 ? sb.st_dev : 0;
    }
    std::string dir_, mnt_;
};

TEST_F(Disk, BlockMarginAndReportsOverTwoElements) {
    expectPassed(inMountNamespace([&]() -> int {
        if (mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=256k") != 0)
            return kNoNamespace;
        // With 21 blocks left, a need of 20 is the largest that fits with the margin, so one block
        // more tips it over.
        if (!leaveBlocks(21))
            return 1;
        zolts ts = zoltsCreate();
        zoltsInitDSI(ts);
        zolte a = element(ts, "a"), b = element(ts, "b");
        zolsysFsSpace sp;
        zolsysGetFsSpace(mnt_.c_str(), &sp);
        int64_t bs = sp.bsize;
        int bad = 0;
        // 20 blocks with 21 available: 21/20 of 20 is 21, which fits.
        zoltsUpdateDSI(ts, dev(), mnt_.c_str(), 20 * bs, 0, 0, FA_CREATE);
        zoltsCheckDSIProblems(ts, a);
        // The first failing check keeps its number, while the later steps still run so that the
        // frees at the end are reached.
        if (!bad && !problems(ts).empty())
            bad = 2;
        // 21 blocks: 22 do not.
        zoltsUpdateDSI(ts, dev(), mnt_.c_str(), 1, 0, 0, FA_CREATE);
        // One byte counts as a whole block, making the need 21. With the margin that is 21 * 21 /
        // 20 = 22 blocks against 21 available, so one block is reported missing.
        zoltsCheckDSIProblems(ts, a);
        std::vector<Problem> p = problems(ts);
        if (!bad && (p.size() != 1 || p[0].type != ZOLPROB_DISKSPACE ||
                     p[0].number != static_cast<uint64_t>(bs) || p[0].text != mnt_))
            bad = 3;
        // The next element needs no more: not reported again.
        zoltsCheckDSIProblems(ts, b);
        if (!bad && problems(ts).size() != 1)
            bad = 4;
        // It needs one block more: reported again (21/20 of 22 is 23).
        zoltsUpdateDSI(ts, dev(), mnt_.c_str(), bs, 0, 0, FA_SAVE);
        zoltsCheckDSIProblems(ts, b);
        p = problems(ts);
        // 23 blocks wanted against 21 available leave two missing, and the report gives the whole
        // shortage, not just the growth since the last one.
        if (!bad && (p.size() != 2 || p[1].number != static_cast<uint64_t>(2 * bs)))
            bad = 5;
        // A need that fell lowers the mark: growing back is a new shortage.
        zoltsUpdateDSI(ts, dev(), mnt_.c_str(), 5 * bs, 0, 0, FA_ERASE);
        // The need is now 22 - 5 = 17 blocks, which fits, so the total stays at two.
        zoltsCheckDSIProblems(ts, b);
        if (!bad && problems(ts).size() != 2)
            bad = 6;
        zoltsUpdateDSI(ts, dev(), mnt_.c_str(), 5 * bs, 0, 0, FA_CREATE);
        // Back at 22 blocks, the same need as in the second report. It is reported again only
        // because the check in between saw the lower need.
        zoltsCheckDSIProblems(ts, b);
        if (!bad && problems(ts).size() != 3)
            bad = 7;
        zolteFree(a);
        zolteFree(b);
        zoltsFree(ts);
        return bad;
    }));
}

TEST_F(Disk, ReplacedAndFixupSizes) {
    expectPassed(inMountNamespace([&]() -> int {
        if (mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=256k") != 0)
            return kNoNamespace;
        zolts ts = zoltsCreate();
        zoltsInitDSI(ts);
        zolsysFsSpace sp;
        zolsysGetFsSpace(mnt_.c_str(), &sp);
        int64_t bs = sp.bsize;
        // A new file of 3 blocks over an old one of 2, one block already
        // counted for an earlier package of the transaction.
        zoltsUpdateDSI(ts, dev(), mnt_.c_str(), 3 * bs, 2 * bs - 1, bs, FA_CREATE);
        // The old size of 2 * bs - 1 rounds up to 2 blocks, so the sum is 3 - 2 - 1 = 0. Replacing
        // a file takes no further inode either.
        const zolDiskSpaceEntry &e = ts->dsi->entries.at(0);
        int bad = e.bneeded != 0 ? 1 : e.ineeded != 0 ? 2 : 0;
        // A skipped file needs no space whatever its size, and a second update for the same device
        // uses the entry that is already there.
        zoltsUpdateDSI(ts, dev(), mnt_.c_str(), 1, 0, 0, FA_SKIP);
        if (!bad && ts->dsi->entries.at(0).bneeded != 0)
            bad = 3;
        if (!bad && ts->dsi->entries.size() != 1)
            bad = 4;
        zoltsFree(ts);
        return bad;
    }));
}

TEST_F(Disk, InodesReadOnlyAndNoInodeCounts) {
    // Both lie below dir_, so TearDown removes them as well.
    std::string ro = dir_ + "/ro", none = dir_ + "/none";
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(none.c_str(), 0755), 0);
    expectPassed(inMountNamespace([&]() -> int {
        // The read-only state comes from a remount after the plain mount, so the order matters.
        // With nr_inodes=0 tmpfs sets no inode limit and reports no counts.
        if (mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=256k,nr_inodes=64") != 0 ||
            mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=256k") != 0 ||
            mount("tmpfs", none.c_str(), "tmpfs", 0, "size=256k,nr_inodes=0") != 0 ||
            mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return kNoNamespace;
        zolts ts = zoltsCreate();
        zoltsInitDSI(ts);
        zolte a = element(ts, "a");
        auto devOf = [](const std::string &p) {
            struct stat sb;
            return stat(p.c_str(), &sb) == 0 ? static_cast<uint64_t>(sb.st_dev) : 0;
        };
        zolsysFsSpace sp;
        zolsysGetFsSpace(mnt_.c_str(), &sp);
        int64_t iavail = sp.iavail;
        // The largest inode need that fits with the margin, then one more.
        int64_t fits = iavail * 20 / 21;
        while ((fits + 1) * 21 / 20 <= iavail)
            fits++;
        // A size of 0 adds no blocks, so each call raises the inode need alone, by one.
        for (int64_t i = 0; i < fits; i++)
            zoltsUpdateDSI(ts, devOf(mnt_), mnt_.c_str(), 0, 0, 0, FA_BACKUP);
        // Far more than any of the small limits here; it must not count as a shortage where the
        // file system gives no inode counts.
        for (int i = 0; i < 1000; i++)
            zoltsUpdateDSI(ts, devOf(none), none.c_str(), 0, 0, 0, FA_ALTNAME);
        zoltsCheckDSIProblems(ts, a);
        int bad = !problems(ts).empty() ? 1 : 0;
        zoltsUpdateDSI(ts, devOf(mnt_), mnt_.c_str(), 0, 0, 0, FA_BACKUP);
        // One byte would easily fit by size, so a report for this file system is due to its being
        // read-only.
        zoltsUpdateDSI(ts, devOf(ro), ro.c_str(), 1, 0, 0, FA_CREATE);
        zoltsCheckDSIProblems(ts, a);
        std::vector<Problem> p = problems(ts);
        if (!bad && p.size() != 2)
            bad = 2;
        // Looks at the mount point of each problem and so does not depend on the order in which
        // they were recorded.
        for (const Problem &x : p) {
            if (bad)
                break;
            // The number is the missing inodes with the margin included: with 61 available, 60 *
            // 21 / 20 - 61 = 2.
            if (x.text == mnt_ && (x.type != ZOLPROB_DISKNODES ||
                                   x.number != static_cast<uint64_t>((fits + 1) * 21 / 20 - iavail)))
                bad = 3;
            else if (x.text == ro && x.type != ZOLPROB_DISKSPACE)
                bad = 4;
            else if (x.text != mnt_ && x.text != ro)
                bad = 5; // the file system without inode counts is never short
        }
        zolteFree(a);
        zoltsFree(ts);
        return bad;
    }));
}

TEST_F(Disk, EntriesNameTheirMountPoint) {
    expectPassed(inMountNamespace([&]() -> int {
        if (mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=256k") != 0)
            return kNoNamespace;
        std::string sub = mnt_ + "/a/b";
        if (std::system(("mkdir -p '" + sub + "'").c_str()) != 0)
            return 1;
        zolts ts = zoltsCreate();
        zoltsInitDSI(ts);
        int bad = 0;
        // The path exists but lies on another device than the one given, so no entry is made.
        if (zoltsCreateDSIEntry(ts, dev() + 1, sub.c_str(), 0) != nullptr)
            bad = 2; // not on the device asked for
        // The path is two levels below the mount, and the entry still has to name the root of the
        // file system, because that is what a shortage report shows.
        zolDiskSpaceEntry *e = zoltsCreateDSIEntry(ts, dev(), sub.c_str(), 0);
        if (!bad && (!e || e->mntPoint != mnt_ || e->bsize <= 0))
            bad = 3;
        struct stat sb;
        // dir_ holds the mount point but is itself outside the mounted file system, so its entry
        // must name a different one.
        stat(dir_.c_str(), &sb);
        e = zoltsCreateDSIEntry(ts, sb.st_dev, dir_.c_str(), 1);
        if (!bad && (!e || e->mntPoint == mnt_))
            bad = 4;
        // A path that does not exist cannot be measured and gives null.
        if (!bad && zoltsCreateDSIEntry(ts, dev(), (mnt_ + "/missing").c_str(), 2) != nullptr)
            bad = 5;
        zoltsFree(ts);
        return bad;
    }));
}

TEST(DiskTable, IgnoredDiskSpaceMakesNoTable) {
    zolts ts = zoltsCreate();
    ts->ignoreSet = ZOLPROB_FILTER_DISKSPACE;
    zoltsInitDSI(ts);
    EXPECT_EQ(ts->dsi, nullptr);
    // Without a table the update has to do nothing; it must not use the null pointer.
    zoltsUpdateDSI(ts, 1, "/", 4096, 0, 0, FA_CREATE);
    ts->ignoreSet = 0;
    zoltsInitDSI(ts);
    ASSERT_NE(ts->dsi, nullptr);
    // Clears the pointer as well as freeing the table, so the zoltsFree that follows does not meet
    // a table already released.
    zoltsFreeDSI(ts);
    EXPECT_EQ(ts->dsi, nullptr);
    zoltsFree(ts);
}

// A whole preparation in a sandbox whose /opt is a small file system.
class DiskRun : public disptest::Dispositions {};

TEST_F(DiskRun, ShortageStopsTheRun) {
    std::string opt = host("/@unixroot/opt");
    // Made before the packages and the fork: the child mounts its file system over this directory,
    // and the package files already exist when it starts.
    ASSERT_EQ(mkdir(opt.c_str(), 0755), 0);
    std::string big = pkg("Pkg('big', files=[File('/@unixroot/opt/big', 'x' * 200000)])");
    std::string small = pkg("Pkg('small', files=[File('/@unixroot/opt/small', 'x' * 1000)])");
    int rc = inMountNamespace([&]() -> int {
        if (mount("tmpfs", opt.c_str(), "tmpfs", 0, "size=64k") != 0)
            return kNoNamespace;
        // 1000 bytes fit into 64k and 200000 do not, so exactly one problem is expected, and it
        // has to name the big package although the small one comes first.
        disptest::Prepared p = prepare({small, big});
        if (p.outcome.problems.size() != 1)
            return 1;
        if (p.outcome.problems[0].find("installing package big-1.0-1.i386 needs ") != 0 ||
            p.outcome.problems[0].find(" on the " + opt + " filesystem") == std::string::npos)
            return 2;
        // The same transaction with the disk-space filter must pass, which shows that the shortage
        // was its only problem.
        disptest::Options o;
        o.filter = ZOLPROB_FILTER_DISKSPACE;
        if (!prepare({small, big}, o).outcome.problems.empty())
            return 3;
        return 0;
    });
    // Skipping is done here in the test body, so it ends the test itself.
    if (rc == kNoNamespace)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(rc, 0);
}

} // namespace
