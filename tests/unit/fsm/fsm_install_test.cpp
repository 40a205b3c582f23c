// Installing payloads with the file state machine into a sandbox root:
// every file type, owners and modes, the planned actions, the commit pass.
#include "tests/unit/fsm/fsm_fixture.h"

#include <sys/sysmacros.h>

namespace fsmtest {
namespace {

// Each test describes a package as a list of File entries, passes it to run with a goal (install,
// erase or package commit), and then compares the returned result code, log, states and sizes with
// what lies on disk. Tests that care about member order, or about an archive written by another
// program, supply the payload themselves. The transaction id decides the route a new file takes:
// with one, it is written under a temporary name and renamed; with -1, it goes straight to its
// final name. Erase and commit tests depend on an earlier install run in the same sandbox.
class Install : public FsmTest {};

TEST_F(Install, TreeOfEveryType) {
    // The checks below address entries by position: 0 is d, 1 d/file, 2 empty, 3 link, 4 fifo, 5
    // to 7 the link set h1 to h3, and 8 the device, which exists only as root. A new entry belongs
    // at the end, or the indexes shift.
    std::vector<File> files;
    files.push_back(dir("d"));
    files.push_back(reg("d/file", "some data\n", 0640));
    files.push_back(reg("empty", ""));
    files.push_back(sym("link", "d/file"));
    File fifo;
    fifo.path = std::string(kDir) + "fifo";
    fifo.mode = S_IFIFO | 0600;
    files.push_back(fifo);
    // Three names share inode 77 and a link count of 3, but only the last member, h3, carries the
    // contents. The install therefore has to hold h1 and h2 back until the data arrives and then
    // give all three names one inode.
    for (const char *n : {"h1", "h2", "h3"}) {
        File h = reg(n, "linked data", 0755);
        h.ino = 77;
        h.nlink = 3;
        h.dataInMember = std::string(n) == "h3";
        files.push_back(h);
    }
    // Making a character device needs privilege, so an ordinary user runs the test without entry 8
    // and without the owner check.
    bool root = geteuid() == 0;
    if (root) {
        File dev;
        dev.path = std::string(kDir) + "null";
        dev.mode = S_IFCHR | 0666;
        // Major 1 goes in the high byte and minor 3 in the low one, giving 259. The check below
        // expects makedev(1, 3), so the install must turn this packed form into the system's own
        // device number.
        dev.rdev = (1 << 8) | 3;
        dev.memberRdev = (1 << 8) | 3;
        files.push_back(dev);
    }
    files[1].mtime = 1234567890;
    Run r = run(files, FSM_PKGINSTALL, nullptr, 0x4b3c2a10, ZOLTRANS_FLAG_NONE, true);
    ASSERT_EQ(r.rc, 0) << cpioStrerror(r.rc) << " " << r.failed << "\n" << r.log;

    EXPECT_EQ(read(files[1].path), "some data\n");
    struct stat sb = lst(files[1].path);
    EXPECT_EQ(sb.st_mode, S_IFREG | 0640u);
    EXPECT_EQ(sb.st_mtime, 1234567890);
    EXPECT_EQ(lst(files[0].path).st_mode, S_IFDIR | 0755u);
    // The two links are the name in the parent and the directory's own "."; d has no subdirectory
    // to add another. A count above 1 must not make the install wait for further link members.
    EXPECT_EQ(lst(files[0].path).st_nlink, 2u) << "a directory is no link set";
    EXPECT_EQ(read(files[2].path), "");
    // readlink writes no terminating zero. The zeroed buffer and the size reduced by one keep
    // target a valid string, and 6 is the length of "d/file".
    char target[64] = {};
    ASSERT_EQ(readlink(host(files[3].path).c_str(), target, sizeof target - 1), 6);
    EXPECT_STREQ(target, "d/file");
    EXPECT_TRUE(S_ISFIFO(lst(files[4].path).st_mode));
    EXPECT_EQ(lst(files[4].path).st_mode & 07777, 0600u);
    struct stat h1 = lst(files[5].path), h2 = lst(files[6].path), h3 = lst(files[7].path);
    EXPECT_EQ(h1.st_ino, h2.st_ino);
    EXPECT_EQ(h1.st_ino, h3.st_ino);
    EXPECT_EQ(h1.st_nlink, 3u);
    EXPECT_EQ(read(files[5].path), "linked data");
    EXPECT_EQ(h1.st_mode & 07777, 0755u);
    if (root) {
        struct stat dev = lst(files[8].path);
        EXPECT_TRUE(S_ISCHR(dev.st_mode));
        EXPECT_EQ(dev.st_rdev, makedev(1, 3));
        EXPECT_EQ(sb.st_uid, 0u);
    }
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_GT(r.archiveSize, 0u);
}

// The system's cpio writes this archive, so the reader is tried on members, inode numbers and link
// data that the fixture's own archive maker did not lay out.
TEST_F(Install, GzipPayloadFromGnuCpio) {
    std::string src = root_ + "-src";
    std::string tree = src + "/@unixroot/opt/pkg";
    // The tree is built below a directory really called @unixroot, so the members are named like
    // "@unixroot/opt/pkg/d/file" and match the package paths. The option -mindepth 1 leaves out
    // opt/pkg itself, which the file list does not hold. As the steps are joined by &&, a failing
    // one makes the whole command fail, except that a pipe reports only cpio's status.
    std::string cmd = "mkdir -p '" + tree + "/d' && cd '" + tree + "' && printf 'one\\n' > d/file && "
                      "ln -s d/file link && printf 'ab' > h1 && ln h1 h2 && mkfifo fifo && "
                      "chmod 0640 d/file && cd '" + src + "' && "
                      "find @unixroot/opt/pkg -mindepth 1 | cpio --quiet -o -H newc > a.cpio";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string payload;
    {
        FILE *fp = std::fopen((src + "/a.cpio").c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        char buf[4096];
        size_t n;
        // The archive holds zero bytes, so the chunks are appended by length and not as C strings.
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
            payload.append(buf, n);
        std::fclose(fp);
    }
    std::system(("rm -rf '" + src + "'").c_str());
    File d = dir("d"), f = reg("d/file", "one\n", 0640), l = sym("link", "d/file");
    File h1 = reg("h1", "ab"), h2 = reg("h2", "ab");
    // The number 9 has nothing to do with the inode cpio recorded. Within the package list it only
    // has to be equal for h1 and h2 to mark them as one file.
    h1.ino = h2.ino = 9;
    File fifo;
    fifo.path = std::string(kDir) + "fifo";
    fifo.mode = S_IFIFO | 0644;
    Run r = run({d, f, l, h1, h2, fifo}, FSM_PKGINSTALL, &payload, 0x4b3c2a10, ZOLTRANS_FLAG_NONE,
                true);
    ASSERT_EQ(r.rc, 0) << cpioStrerror(r.rc) << " " << r.failed << "\n" << r.log;
    EXPECT_EQ(read(f.path), "one\n");
    EXPECT_EQ(read(h2.path), "ab");
    EXPECT_EQ(lst(h1.path).st_ino, lst(h2.path).st_ino);
    EXPECT_TRUE(S_ISLNK(lst(l.path).st_mode));
    EXPECT_TRUE(S_ISFIFO(lst(fifo.path).st_mode));
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(Install, OwnersAsRoot) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root gives files away";
    File f = reg("owned", "x", 0640), l = sym("owned-link", "owned"), d = dir("owned-dir", 0750);
    // The loop goes through pointers so that it changes f, l and d themselves; run gets copies of
    // them afterwards, with the new owners in place.
    for (File *p : {&f, &l, &d}) {
        p->user = "nobody";
        p->group = "nogroup";
    }
    Run r = run({f, l, d});
    ASSERT_EQ(r.rc, 0) << r.log;
    for (const File *p : {&f, &l, &d}) {
        SCOPED_TRACE(p->path);
        EXPECT_EQ(lst(p->path).st_uid, 65534u);
        EXPECT_EQ(lst(p->path).st_gid, 65534u);
    }
    // Changing the owner can alter mode bits, so the mode is checked after the ownership.
    EXPECT_EQ(lst(f.path).st_mode & 07777, 0640u);
}

// An owner that cannot be found is replaced by root. Keeping 06000 would then turn a program meant
// for some user into one that runs as root, so 06755 has to end up as 0755. The mode is checked
// for an ordinary user too, the ownership only as root.
TEST_F(Install, UnknownOwnerBecomesRootWithoutSetId) {
    File f = reg("suid", "x", 06755);
    f.user = "no-such-user-zol";
    f.group = "no-such-group-zol";
    Run r = run({f});
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_NE(r.log.find("warning: user no-such-user-zol does not exist - using root\n"),
              std::string::npos) << r.log;
    EXPECT_NE(r.log.find("warning: group no-such-group-zol does not exist - using root\n"),
              std::string::npos) << r.log;
    struct stat sb = lst(f.path);
    EXPECT_EQ(sb.st_mode & 07777, 0755u);
    if (geteuid() == 0) {
        EXPECT_EQ(sb.st_uid, 0u);
        EXPECT_EQ(sb.st_gid, 0u);
    }
}

TEST_F(Install, ActionsTable) {
    // One row is one install of a config file holding "new", over an existing "old" file if old is
    // set. The text "<missing>" is what read gives for a path that does not exist, so those rows
    // prove that nothing was created.
    struct Case {
        int action;
        bool old;
        const char *want;     // contents at the path afterwards
        const char *other;    // a second path's suffix, or nullptr
        const char *otherWant;
        const char *warning;  // a part of the warning, or nullptr
    } cases[] = {
        {FA_CREATE, true, "new", nullptr, nullptr, nullptr},
        {FA_CREATE, false, "new", nullptr, nullptr, nullptr},
        {FA_SAVE, true, "new", ".zolsave", "old", "saved as"},
        {FA_ALTNAME, true, "old", ".zolnew", "new", "created as"},
        {FA_BACKUP, true, "new", ".zolorig", "old", "saved as"},
        {FA_SKIP, true, "old", nullptr, nullptr, nullptr},
        {FA_SKIP, false, "<missing>", nullptr, nullptr, nullptr},
        {FA_SKIPNSTATE, false, "<missing>", nullptr, nullptr, nullptr},
        {FA_SKIPNETSHARED, true, "old", nullptr, nullptr, nullptr},
        {FA_SKIPCOLOR, false, "<missing>", nullptr, nullptr, nullptr},
    };
    // Each row gets its own name, conf0 to conf9, so a file or a saved copy left by one row cannot
    // satisfy the checks of the next.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + (c.old ? " over old" : ""));
        File f = reg("conf" + std::to_string(n++), "new");
        f.flags = ZOLFILE_CONFIG;
        f.action = c.action;
        if (c.old)
            write(f.path, "old");
        Run r = run({f});
        ASSERT_EQ(r.rc, 0) << r.log;
        EXPECT_EQ(read(f.path), c.want);
        if (c.other)
            EXPECT_EQ(read(f.path + c.other), c.otherWant);
        if (c.warning)
            EXPECT_NE(r.log.find(std::string("warning: ") + f.path), std::string::npos) << r.log;
        else
            EXPECT_EQ(r.log.find("warning:"), std::string::npos) << r.log;
        EXPECT_TRUE(tempFiles().empty());
    }
}

// Without an id the new contents are written directly to the final name. The old file must
// therefore be moved to .zolsave before that name is opened for writing, or the saved copy would
// hold "new" or nothing.
TEST_F(Install, SaveKeepsTheOldFileWithoutATransactionId) {
    File f = reg("conf-noid", "new");
    f.flags = ZOLFILE_CONFIG;
    f.action = FA_SAVE;
    write(f.path, "old");
    Run r = run({f}, FSM_PKGINSTALL, nullptr, -1);
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_EQ(read(f.path), "new");
    EXPECT_EQ(read(f.path + ".zolsave"), "old");
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(Install, SkipStatesAreRecorded) {
    File a = reg("a", "1"), b = reg("b", "2"), c = reg("c", "3");
    a.action = FA_SKIPNSTATE;
    b.action = FA_SKIPNETSHARED;
    c.action = FA_SKIPCOLOR;
    Run r = run({a, b, c});
    ASSERT_EQ(r.rc, 0);
    // States are compared in the order of the file list, so each skip reason must land in the slot
    // of its own file.
    std::vector<int> want = {ZOLFILE_STATE_NOTINSTALLED, ZOLFILE_STATE_NETSHARED,
                             ZOLFILE_STATE_WRONGCOLOR};
    EXPECT_EQ(r.states, want);
}

TEST_F(Install, EraseBackupAndMissingFiles) {
    File d = dir("d"), f = reg("d/f", "x"), keep = reg("keep", "k"), gone = reg("gone", "g");
    File conf = reg("conf", "c");
    ASSERT_EQ(run({d, f, keep, gone, conf}).rc, 0);
    // This file belongs to no package. It keeps d from being empty, so the erase cannot remove the
    // directory and must still return 0.
    std::string extra = std::string(kDir) + "d/local";
    write(extra, "user file");
    ASSERT_EQ(unlink(host(gone.path).c_str()), 0);
    // On erase FA_BACKUP keeps the file under .zolsave, whereas the same action on install uses
    // .zolorig.
    conf.action = FA_BACKUP;
    gone.flags = ZOLFILE_MISSINGOK;
    // The failed rmdir is reported at debug level only, so without this mask the log would lack
    // the line checked below.
    zollogSetMask(ZOLLOG_UPTO(ZOLLOG_DEBUG));
    Run r = run({d, f, keep, gone, conf}, FSM_PKGERASE);
    ASSERT_EQ(r.rc, 0);
    EXPECT_FALSE(exists(f.path));
    EXPECT_FALSE(exists(keep.path));
    EXPECT_TRUE(exists(d.path)) << "a directory holding a user's file stays";
    EXPECT_EQ(read(extra), "user file");
    EXPECT_EQ(read(conf.path + ".zolsave"), "c");
    EXPECT_NE(r.log.find("D:    erase rmdir of " + d.path + " failed: Directory not empty\n"),
              std::string::npos) << r.log;
    // The file was deleted by hand and carries ZOLFILE_MISSINGOK, so its absence must leave no
    // trace even at debug level. The second erase drops the flag and expects the line.
    EXPECT_EQ(r.log.find("unlink of " + gone.path), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("saved as"), std::string::npos);

    // Reverse order: the emptied directory goes after its files; a file
    // that is gone without missingok is a debug line only.
    ASSERT_EQ(unlink(host(extra).c_str()), 0);
    gone.flags = 0;
    r = run({d, f, keep, gone}, FSM_PKGERASE);
    ASSERT_EQ(r.rc, 0);
    EXPECT_FALSE(exists(d.path));
    EXPECT_NE(r.log.find("D:    erase unlink of " + gone.path + " failed: "), std::string::npos)
        << r.log;
}

TEST_F(Install, PackageCommitRenamesLater) {
    File d = dir("d"), f = reg("d/x", "payload");
    // The first pass stops before the renames: d/x stays at "d/x;4b3c2a10", the id in hex, and d
    // keeps its working mode 0700. The second run must use the same id, since the temporary name
    // is formed from it.
    Run r = run({d, f}, FSM_PKGINSTALL, nullptr, 0x4b3c2a10, ZOLTRANS_FLAG_PKGCOMMIT);
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_FALSE(exists(f.path));
    EXPECT_EQ(read(f.path + ";4b3c2a10"), "payload");
    EXPECT_EQ(lst(d.path).st_mode & 07777, 0700u) << "the directory's mode waits for the commit";
    r = run({d, f}, FSM_PKGCOMMIT, nullptr, 0x4b3c2a10, ZOLTRANS_FLAG_PKGCOMMIT);
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_EQ(read(f.path), "payload");
    EXPECT_FALSE(exists(f.path + ";4b3c2a10"));
    EXPECT_EQ(lst(d.path).st_mode & 07777, 0755u);
}

TEST_F(Install, WithoutTransactionIdFilesGoStraightToTheirNames) {
    File f = reg("plain", "p");
    write(f.path, "old");
    Run r = run({f}, FSM_PKGINSTALL, nullptr, -1);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(read(f.path), "p");
}

// Members may be spelled without a leading slash, with one, or with "./", and all three must match
// their package path. The archive order c, a, b differs from the list order a, b, c, so pairing by
// position would mix up the contents. No entry lists sub, so the install has to make it.
TEST_F(Install, MemberOrderAndNameForms) {
    File a = reg("a", "A"), b = reg("sub/b", "B"), c = reg("c", "C");
    a.memberName = "@unixroot/opt/pkg/a";
    b.memberName = "/@unixroot/opt/pkg/sub/b";
    c.memberName = "./@unixroot/opt/pkg/c";
    std::vector<File> files = {a, b, c};
    std::vector<File> order = {c, a, b};
    std::string payload = makeArchive(order);
    Run r = run(files, FSM_PKGINSTALL, &payload);
    ASSERT_EQ(r.rc, 0) << r.failed << r.log;
    EXPECT_EQ(read(a.path), "A");
    EXPECT_EQ(read(b.path), "B");
    EXPECT_EQ(read(c.path), "C");
}

TEST_F(Install, FileBeforeItsListedDirectory) {
    File d = dir("late", 0750), f = reg("late/f", "F"), g = reg("late/deep/g", "G");
    File deep = dir("late/deep", 0700);
    // The deepest file comes first, so late and late/deep must be made before their own members
    // are read. When those arrive, the directories already exist and still have to get their
    // listed modes, 0750 and 0700.
    std::vector<File> order = {g, f, deep, d};
    std::string payload = makeArchive(order);
    Run r = run({d, f, deep, g}, FSM_PKGINSTALL, &payload);
    ASSERT_EQ(r.rc, 0) << cpioStrerror(r.rc) << " " << r.failed << r.log;
    EXPECT_EQ(read(f.path), "F");
    EXPECT_EQ(read(g.path), "G");
    EXPECT_EQ(lst(d.path).st_mode & 07777, 0750u);
    EXPECT_EQ(lst(deep.path).st_mode & 07777, 0700u);
}

TEST_F(Install, UnixRootItselfIsNeverMadeOrRemoved) {
    File top;
    top.path = "/@unixroot";
    top.mode = S_IFDIR | 0755;
    File f = reg("f", "x");
    // A package may list the root as a directory (dirname "/", base "@unixroot").
    Run r = run({top, f});
    ASSERT_EQ(r.rc, 0) << r.failed << r.log;
    r = run({top, f}, FSM_PKGERASE);
    ASSERT_EQ(r.rc, 0);
    struct stat sb;
    EXPECT_EQ(stat(root_.c_str(), &sb), 0);
}

TEST_F(Install, DevLogOfUnknownTypeIsAccepted) {
    File f;
    f.path = "/@unixroot/dev/log";
    // The value is 0160666 in octal: type bits 0160000 with permissions 0666. The second run uses
    // the same mode under another name and must fail, so the exception hangs on the path and not
    // on the type.
    f.mode = 0xe1b6; // no type this system knows
    Run r = run({f});
    EXPECT_EQ(r.rc, 0) << cpioStrerror(r.rc) << r.log;
    f.path = "/@unixroot/dev/other";
    r = run({f});
    EXPECT_EQ(r.rc, CPIOERR_UNKNOWN_FILETYPE);
}

TEST_F(Install, ProgressIsThrottled) {
    std::vector<File> files;
    for (int i = 0; i < 2000; i++)
        files.push_back(reg("many/f" + std::to_string(i), "x"));
    struct Counter {
        // The callback is a static function and keeps no state of its own; the events vector
        // reaches it through data, which run must pass on from notifyData_.
        static void *cb(Header, zolCallbackType what, uint64_t amount, uint64_t total,
                        const void *, void *data) {
            auto *c = static_cast<std::vector<std::pair<uint64_t, uint64_t>> *>(data);
            if (what == ZOLCALLBACK_INST_PROGRESS)
                c->push_back({amount, total});
            return nullptr;
        }
    };
    std::vector<std::pair<uint64_t, uint64_t>> events;
    notify_ = Counter::cb;
    notifyData_ = &events;
    Run r = run(files);
    ASSERT_EQ(r.rc, 0);
    ASSERT_FALSE(events.empty());
    // With 2000 files, at most 600 events rules out one report per file. Throttling must not
    // swallow the final report, though, so the last amount has to equal the archive size.
    EXPECT_LE(events.size(), 600u);
    EXPECT_EQ(events.back().first, r.archiveSize);
    EXPECT_GE(events.back().second, r.archiveSize); // the payload's size, trailer padding included
    for (int i = 0; i < 2000; i += 499)
        EXPECT_EQ(read(files[i].path), "x");
}

// A socket is made under the temporary name like any node and must take
// its real name at commit; the system log's socket is never replaced.
TEST_F(Install, SocketTakesItsRealNameAndDevLogIsLeftAlone) {
    File s;
    s.path = std::string(kDir) + "sock";
    s.mode = S_IFSOCK | 0666;
    File log;
    log.path = "/@unixroot/dev/log";
    log.mode = S_IFSOCK | 0666;
    Run r = run({s, log}, FSM_PKGINSTALL, nullptr, 0x4b3c2a10);
    ASSERT_EQ(r.rc, 0) << cpioStrerror(r.rc) << " " << r.failed << "\n" << r.log;
    EXPECT_TRUE(S_ISSOCK(lst(s.path).st_mode));
    EXPECT_FALSE(exists(log.path));
    EXPECT_FALSE(exists(log.path + ";4b3c2a10"));
    // The message is built only when the check fails, so there is a first element to index at that
    // point.
    EXPECT_TRUE(tempFiles().empty()) << tempFiles()[0];
}

// Link members whose data never came end the install with 26 also when
// the renames wait for the package-commit pass.
TEST_F(Install, MissingLinkDataFailsUnderPackageCommit) {
    std::vector<File> files;
    for (const char *n : {"m1", "m2"}) {
        File h = reg(n, "data", 0644);
        h.ino = 9;
        // The header promises three links, two members arrive, and neither has data.
        h.nlink = 3;
        h.dataInMember = false;
        files.push_back(h);
    }
    Run r = run(files, FSM_PKGINSTALL, nullptr, 0x4b3c2a10, ZOLTRANS_FLAG_PKGCOMMIT);
    EXPECT_EQ(r.rc, CPIOERR_MISSING_HARDLINK) << r.log;
    EXPECT_NE(r.failed.find("m1"), std::string::npos) << r.failed;
}

// A link set whose every member is skipped misses nothing.
TEST_F(Install, LinkSetOfSkippedMembersIsNoMissingLink) {
    std::vector<File> files;
    for (const char *n : {"s1", "s2"}) {
        File h = reg(n, "data", 0644);
        h.ino = 10;
        h.nlink = 2;
        // The data does arrive with s2, but as that member is skipped too, it must be passed over
        // without creating a file.
        h.dataInMember = std::string(n) == "s2";
        h.action = FA_SKIPNSTATE;
        files.push_back(h);
    }
    Run r = run(files);
    EXPECT_EQ(r.rc, 0) << cpioStrerror(r.rc) << " " << r.failed << "\n" << r.log;
    EXPECT_FALSE(exists(files[0].path));
    EXPECT_FALSE(exists(files[1].path));
}

// A link count may promise names the package does not list (a link left
// in the build tree): the member with the data installs, and many such
// members cost memory by what arrives, not by what they claim.
TEST_F(Install, LinkCountAboveTheMembersThatCome) {
    std::vector<File> files;
    for (int i = 0; i < 200; i++) {
        File h = reg("c" + std::to_string(i), "data " + std::to_string(i), 0644);
        h.ino = static_cast<uint32_t>(1000 + i);
        // Reserving room by the claimed count would mean 200 times 65535, about 13 million
        // entries, for 200 small files. Each file has its own inode number, so each set receives
        // just one name and ends with a link count of 1.
        h.nlink = 0xffff;
        files.push_back(h);
    }
    Run r = run(files);
    ASSERT_EQ(r.rc, 0) << cpioStrerror(r.rc) << " " << r.failed << "\n" << r.log;
    EXPECT_EQ(read(files[0].path), "data 0");
    EXPECT_EQ(read(files[199].path), "data 199");
    EXPECT_EQ(lst(files[7].path).st_nlink, 1u);
    EXPECT_TRUE(tempFiles().empty());
}

// Times come from the header, whatever the payload's member says.
TEST_F(Install, TimesComeFromTheHeader) {
    File f = reg("timed", "t"), l = sym("timedlink", "timed"), d = dir("timeddir");
    // The two times differ, so a result of 1000000000 would show that the member's time was used.
    // The directory stays empty, so no later file creation in it can move its time.
    for (File *x : {&f, &l, &d}) {
        x->mtime = 1234567890;
        x->memberMtime = 1000000000;
    }
    Run r = run({d, f, l});
    ASSERT_EQ(r.rc, 0) << cpioStrerror(r.rc) << " " << r.failed << "\n" << r.log;
    EXPECT_EQ(lst(f.path).st_mtime, 1234567890);
    EXPECT_EQ(lst(d.path).st_mtime, 1234567890);
}

} // namespace
} // namespace fsmtest
