// What the file state machine refuses, and that a refused install leaves
// no half-written file behind; paths that try to leave the root.
#include "tests/unit/fsm/fsm_fixture.h"

#include <fcntl.h>

namespace fsmtest {
namespace {

// Gives these tests a suite name of their own; each test still gets a fresh sandbox root from
// FsmTest.
class Failure : public FsmTest {};

TEST_F(Failure, Table) {
    struct Case {
        const char *what;
        std::vector<File> files;
        std::string payload; // "" : made from the files
        int rc;
        const char *failedBase; // base name of the failed file, nullptr: none
    };
    // The cases run one after another in the same sandbox root, so each uses base names of its
    // own: a file left by one must not meet the next.
    std::vector<Case> cases;
    {
        File f = reg("bad", "contents");
        // makeHeader takes this digest as given, while the archive still carries "contents".
        f.digest = md5hex("other contents");
        cases.push_back({"digest", {f}, "", CPIOERR_DIGEST_MISMATCH, "bad"});
    }
    {
        File a = reg("a", "1"), extra = reg("extra", "2");
        // Only the payload holds "extra"; the header is built from {a} alone.
        std::vector<File> archive = {a, extra};
        cases.push_back({"unlisted member", {a}, makeArchive(archive), CPIOERR_UNMAPPED_FILE,
                         "extra"});
    }
    {
        // 16 bits hold at most 65535, and this target is one byte longer.
        File l = sym("long", std::string(65536, 'x'));
        cases.push_back({"long target", {l}, "", CPIOERR_HDR_SIZE, nullptr});
    }
    {
        std::vector<File> files;
        // Both names share inode 5 but neither member brings data, so the set is still without
        // contents when the archive ends.
        for (const char *n : {"h1", "h2"}) {
            File h = reg(n, "data", 0644);
            h.ino = 5;
            h.nlink = 3;
            h.dataInMember = false;
            files.push_back(h);
        }
        cases.push_back({"link data missing", files, "", CPIOERR_MISSING_HARDLINK, "h1"});
    }
    {
        std::vector<File> files;
        // Three names share an inode whose link count says two, so one member is left over.
        for (const char *n : {"o1", "o2", "o3"}) {
            File h = reg(n, "data", 0644);
            h.ino = 6;
            h.nlink = 2;
            h.dataInMember = std::string(n) == "o3";
            files.push_back(h);
        }
        cases.push_back({"more links than nlink", files, "", CPIOERR_INTERNAL, nullptr});
    }
    {
        File h = reg("huge", "data");
        // 65536 would turn into 0 if it were cut to 16 bits.
        h.nlink = 0x10000;
        cases.push_back({"nlink over 16 bits", {h}, "", CPIOERR_INTERNAL, nullptr});
    }
    {
        File u;
        u.path = std::string(kDir) + "odd";
        // 0xe1a4 is type 0xe000 with permissions 0644; Linux has no file type of that value.
        u.mode = 0xe1a4;
        cases.push_back({"unknown type", {u}, "", CPIOERR_UNKNOWN_FILETYPE, "odd"});
    }
    {
        File f = reg("was-file", "x");
        // The header describes a regular file, the member is a link. Going by the member alone
        // would plant a link to /etc/shadow where a file was promised.
        f.memberMode = S_IFLNK | 0777;
        f.memberData = "/etc/shadow";
        cases.push_back({"type differs", {f}, "", CPIOERR_DIGEST_MISMATCH, "was-file"});
    }
    {
        File d;
        d.path = std::string(kDir) + "dev";
        d.mode = S_IFCHR | 0600;
        // The header says major 1, minor 3, the member major 8, minor 0.
        d.rdev = (1 << 8) | 3;
        d.memberRdev = (8 << 8) | 0;
        cases.push_back({"rdev differs", {d}, "", CPIOERR_DIGEST_MISMATCH, "dev"});
    }
    {
        // makeHeader gives a link no digest, so the difference has to be found by comparing the
        // header's target with the member's data.
        File l = sym("target", "harmless");
        l.memberData = "/etc/passwd";
        cases.push_back({"target differs", {l}, "", CPIOERR_DIGEST_MISMATCH, "target"});
    }
    {
        File a = reg("here", "1"), b = reg("absent", "2");
        b.inArchive = false;
        cases.push_back({"file missing from archive", {a, b}, "", CPIOERR_INTERNAL, "absent"});
    }
    {
        File a = reg("cut", std::string(5000, 'c'));
        std::string whole = makeArchive({a});
        // 2000 bytes end inside the 5000 bytes of contents, when the member's name is already
        // known, so the failure can name the file. The next case ends after 50 bytes, within the
        // header, and checks no name.
        cases.push_back({"cut short", {a}, whole.substr(0, 2000), CPIOERR_READ_FAILED, "cut"});
    }
    {
        File a = reg("cutname", "x");
        std::string whole = makeArchive({a});
        cases.push_back({"cut in a header", {a}, whole.substr(0, 50), CPIOERR_READ_FAILED, nullptr});
    }
    {
        File a = reg("slash", "x");
        a.memberName = "/";
        cases.push_back({"member named /", {a}, "", CPIOERR_UNMAPPED_FILE, ""});
    }
    {
        File a = reg("empty-name", "x");
        a.memberName = "";
        std::string payload;
        // An empty name: namesize 1, just the NUL.
        MemWriter w;
        // makeArchive reads an empty memberName as "use the path", so this member is written by
        // hand. Its size stays 0, so no data has to follow.
        struct stat st;
        std::memset(&st, 0, sizeof st);
        st.st_mode = S_IFREG | 0644;
        st.st_nlink = 1;
        cpioWriteHeader(&w.io, &st, "");
        cpioWriteTrailer(&w.io);
        cases.push_back({"member named \"\"", {a}, w.out, CPIOERR_UNMAPPED_FILE, ""});
    }
    {
        File a = reg("twice", "x");
        std::string once = makeArchive({a});
        // Drops the trailer, so that the second copy follows the first directly instead of lying
        // behind the end of the archive.
        std::string member = once.substr(0, once.size() - 124);
        cases.push_back({"member twice", {a}, member + once, CPIOERR_INTERNAL, nullptr});
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        Run r = run(c.files, FSM_PKGINSTALL, c.payload.empty() ? nullptr : &c.payload);
        EXPECT_EQ(r.rc, c.rc) << cpioStrerror(r.rc) << " " << r.failed << "\n" << r.log;
        if (c.failedBase) {
            std::string f = r.failed;
            std::string want = c.failedBase;
            // The base name may stand anywhere in the failed path; an empty one accepts any
            // result.
            EXPECT_TRUE(f.size() >= want.size() && (want.empty() || f.find(want) != std::string::npos))
                << "failed file " << f;
        }
        // Checked after each case, so a leftover is blamed on the case that made it. The message,
        // and with it the index, is evaluated only when the list is not empty.
        EXPECT_TRUE(tempFiles().empty()) << tempFiles()[0];
    }
}

TEST_F(Failure, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
    // A sibling of the sandbox root, which TearDown does not remove, so the test deletes it
    // itself.
    std::string outside = root_ + "-outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    std::string victim = outside + "/victim";
    {
        FILE *fp = std::fopen(victim.c_str(), "w");
        std::fputs("precious", fp);
        std::fclose(fp);
    }
    File f = reg("a", "new contents");
    std::string cmd = "mkdir -p '" + host(kDir) + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The suffix is run()'s default tid in hex, which makes this the temporary name the install
    // picks for "a".
    ASSERT_EQ(symlink(victim.c_str(), host(f.path + ";4b3c2a10").c_str()), 0);
    Run r = run({f});
    EXPECT_EQ(r.rc, 0) << r.log;
    // read() follows links, so the right contents do not yet prove a real file; the link check and
    // the untouched victim do.
    EXPECT_EQ(read(f.path), "new contents");
    EXPECT_FALSE(S_ISLNK(lst(f.path).st_mode));
    FILE *fp = std::fopen(victim.c_str(), "r");
    char buf[32] = {};
    std::fgets(buf, sizeof buf, fp);
    std::fclose(fp);
    EXPECT_STREQ(buf, "precious");
    std::system(("rm -rf '" + outside + "'").c_str());
}

TEST_F(Failure, PathsStayBelowTheRoot) {
    std::string outside = root_ + "-out";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    // A directory of the package planted as a link to a place outside, an
    // absolute link, and ".." in the header's names.
    std::string cmd = "mkdir -p '" + host(kDir) + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), host(std::string(kDir) + "abs").c_str()), 0);
    // Seven ".." from opt/pkg in the sandbox climb to "/", where more of them have no effect.
    // "up/" plus the outside path without its first slash then leads to that directory.
    ASSERT_EQ(symlink("../../../../../../..", host(std::string(kDir) + "up").c_str()), 0);
    File a = reg("abs/f", "1"), b = reg("up/" + outside.substr(1) + "/g", "2");
    File c;
    c.path = "/@unixroot/../../../../../.." + outside + "/h";
    c.mode = S_IFREG | 0644;
    c.data = "3";
    // The result of a run does not matter here: refusing the file and placing it inside the root
    // both pass. Only an entry in the outside directory fails, and ls -A counts hidden ones too.
    for (const File &f : {a, b, c}) {
        Run r = run({f});
        (void)r;
        std::string ls = "ls -A '" + outside + "' | wc -l";
        FILE *p = popen(ls.c_str(), "r");
        // Stays -1, and so fails the check below, if no count can be read.
        int n = -1;
        EXPECT_EQ(std::fscanf(p, "%d", &n), 1);
        pclose(p);
        EXPECT_EQ(n, 0) << "a file reached " << outside << " through " << f.path;
    }
    std::system(("rm -rf '" + outside + "'").c_str());
}

TEST_F(Failure, LinkKeptForADirectoryKeepsItsTargetMode) {
    std::string real = std::string(kDir) + "real";
    std::string cmd = "mkdir -p '" + host(real) + "' && chmod 0700 '" + host(real) + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(symlink("real", host(std::string(kDir) + "d").c_str()), 0);
    // The header asks for 0755 while the link's target has 0700; a kept link must not pass the
    // header's mode on to its target.
    File d = dir("d", 0755), f = reg("d/f", "x");
    Run r = run({d, f});
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_TRUE(S_ISLNK(lst(d.path).st_mode));
    EXPECT_EQ(lst(real).st_mode & 07777, 0700u);
    EXPECT_EQ(read(real + "/f"), "x");
}

TEST_F(Failure, LeftoversOfKilledRunsGo) {
    // Names of the form "file;id" go, whether the id is this run's or another's, if the file
    // belongs to the package. "other" does not, and "nothex!!" has eight characters like an id but
    // is not hex, so those two stay.
    File a = reg("a", "A"), b = reg("sub/b", "B");
    write(a.path + ";deadbeef", "old run");
    write(a.path + ";4b3c2a10", "stale same id");
    write(b.path + ";0badf00d", "old run");
    write(std::string(kDir) + "other;deadbeef", "not ours");
    write(a.path + ";nothex!!", "not a run's");
    Run r = run({a, b});
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_FALSE(exists(a.path + ";deadbeef"));
    EXPECT_FALSE(exists(a.path + ";4b3c2a10"));
    EXPECT_FALSE(exists(b.path + ";0badf00d"));
    EXPECT_TRUE(exists(std::string(kDir) + "other;deadbeef"));
    EXPECT_TRUE(exists(a.path + ";nothex!!"));
    EXPECT_EQ(read(a.path), "A");
}

TEST_F(Failure, SetIdGoesBeforeAFileWithOtherLinksIsReplaced) {
    File f = reg("suid", "v1", 04755);
    ASSERT_EQ(run({f}).rc, 0);
    ASSERT_EQ(lst(f.path).st_mode & 07777, 04755u);
    std::string keep = host(std::string(kDir) + "kept-link");
    // The second name keeps the old inode reachable after the replacement, so its mode can still
    // be looked at.
    ASSERT_EQ(link(host(f.path).c_str(), keep.c_str()), 0);
    f.data = "v2";
    ASSERT_EQ(run({f}).rc, 0);
    EXPECT_EQ(read(f.path), "v2");
    EXPECT_EQ(lst(f.path).st_mode & 07777, 04755u);
    struct stat sb;
    ASSERT_EQ(lstat(keep.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0755u) << "the old program kept its set-user-id bit";
}

TEST_F(Failure, DiskFilesNeverGoThroughUrls) {
    File dash;
    dash.path = "/@unixroot/opt/pkg/-";
    dash.mode = S_IFREG | 0644;
    dash.data = "dash";
    // "-" and "http:" are names an I/O layer could take for a standard stream or a URL; reading
    // both back from the disk shows that they were opened as plain files.
    File url = reg("http:", "u");
    Run r = run({dash, url});
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_EQ(read(dash.path), "dash");
    EXPECT_EQ(read(url.path), "u");
}

} // namespace
} // namespace fsmtest
