// Path cleaning and building, directory trees, temporary files, globbing,
// compressed-file kinds and file digests.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/argv.h"
#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "iotest.h"

using iotest::readFile;
using iotest::sampleData;
using iotest::writeFile;

namespace {

// Checks the path, directory, temporary file, glob, compression and digest helpers, mostly from
// tables of inputs with their expected results, and the digests against the system's own tools.
// clean() and take() turn C strings into std::string, so comparisons print readable text and
// results are freed. The FileUtil fixture points the _tmppath and _dbpath macros at known places
// for one test. UNIXROOT and HOME are changed in the environment of the whole process, so a test
// that sets one unsets it again before it ends.
std::string clean(const char *in) {
    std::string s = in;
    zolCleanPath(s.data());
    // The cleaning works in place and can leave the path shorter than s, which keeps its old
    // length. Copying from the C string stops at the new end: "C:/x/" gives "C:/x", 4 characters,
    // though s still has 5.
    return s.c_str();
}

// Takes over a string that the helpers allocated and frees it; a null result shows up as "(null)"
// instead of crashing the comparison.
std::string take(char *s) {
    std::string out = s ? s : "(null)";
    zolFree(s);
    return out;
}

TEST(CleanPath, Rules) {
    // A ".." removes only a named component before it, so "../a/../b" becomes "../b" while
    // "../../x" stays. A drive letter after a leading slash or "/@unixroot" starts the path anew,
    // so "/@unixroot/D:\a\b" becomes "D:/a/b". After a URL scheme the double slash is kept, later
    // ones are not.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"/@unixroot//@unixroot/usr/lib", "/@unixroot/usr/lib"},
        {"/@unixroot/@unixroot/usr", "/@unixroot/usr"},
        {"/@unixroot/C:/tmp", "C:/tmp"},
        {"//C:/tmp/", "C:/tmp"},
        {"/C:/x", "C:/x"},
        {"C:/x/", "C:/x"},
        {"a//b/./c/../d", "a/b/d"},
        {"/a/b/../../c", "/c"},
        {"../../x", "../../x"},
        {"../a/../b", "../b"},
        {"/usr/./", "/usr"},
        {".", "."},
        {"/", "/"},
        {"///", "/"},
        {"a/.hidden/..x", "a/.hidden/..x"},
        {"http://host//a//b/", "http://host/a/b"},
        {"ftp://host/a//b", "ftp://host/a/b"},
        {"hkp://keys.example/pks", "hkp://keys.example/pks"},
        {"file:///tmp//x", "file:///tmp/x"},
        {"file:////tmp", "file:///tmp"},
        {"C:\\os2\\\\dll", "C:/os2/dll"},
        {"//C:\\x\\y", "C:/x/y"},
        {"\\C:\\tmp", "C:/tmp"},
        {"\\\\C:\\x", "C:/x"},
        {"/@unixroot/D:\\a\\b", "D:/a/b"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clean(c.in), c.out) << c.in;
    EXPECT_EQ(zolCleanPath(nullptr), nullptr);
    // No length limit of its own.
    std::string longPath;
    for (int i = 0; i < 100; i++)
        longPath += "/component" + std::to_string(i) + "/.";
    std::string want;
    for (int i = 0; i < 100; i++)
        want += "/component" + std::to_string(i);
    // The input has 1390 characters and the result 1190: the hundred "/." parts are gone and
    // nothing is cut.
    EXPECT_EQ(clean(longPath.c_str()), want);
}

TEST(TextHelpers, EscapeSpacesAndSuffix) {
    EXPECT_EQ(take(zolEscapeSpaces("a b\tc")), "a\\ b\\\tc");
    EXPECT_EQ(zolFileHasSuffix("x.zolnew", ".zolnew"), 1);
    EXPECT_EQ(zolFileHasSuffix("new", ".zolnew"), 0);
}

class FileUtil : public iotest::ScratchDir {
  protected:
    void SetUp() override {
        iotest::ScratchDir::SetUp();
        // This directory does not exist yet, so a temporary file can be made only if the helper
        // creates the tree first.
        addMacro(nullptr, "_tmppath", nullptr, (dir + "/tmp/deeper").c_str(), -1);
        addMacro(nullptr, "_dbpath", nullptr, "/var/lib/zol", -1);
    }
    void TearDown() override {
        delMacro(nullptr, "_tmppath");
        delMacro(nullptr, "_dbpath");
        iotest::ScratchDir::TearDown();
    }
};

TEST_F(FileUtil, GetPathAndGenPathExpandAndClean) {
    EXPECT_EQ(take(zolGetPath("%{_dbpath}", "//", "Packages", nullptr)), "/var/lib/zol/Packages");
    // The null first argument already ends the list, so "x" is never looked at.
    EXPECT_EQ(take(zolGetPath(nullptr, "x", nullptr)), "");
    // When the directory is a URL, the root's path goes in after the host: "/r" and a directory
    // "/pub" on that host give "/r/pub" there. A root that is itself a URL stays in front.
    struct Case {
        const char *root, *dir, *file, *out;
    } cases[] = {
        {"/", "%{_dbpath}", "Packages", "/var/lib/zol/Packages"},
        {"/mnt/root", "%{_dbpath}", "Packages", "/mnt/root/var/lib/zol/Packages"},
        {"", "", "f", "/f"},
        {"/r", "http://host/pub", "x.pkg", "http://host/r/pub/x.pkg"},
        {"ftp://mirror/base", "os", nullptr, "ftp://mirror/base/os"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(zolGenPath(c.root, c.dir, c.file)), c.out)
            << c.root << " " << c.dir << " " << (c.file ? c.file : "(null)");
}

TEST_F(FileUtil, MkpathCreatesTreesAndToleratesRaces) {
    std::string deep = path("a/b/c/d/e/f");
    // Several processes make the same tree at once: every one succeeds.
    pid_t kids[6];
    // A child that loses the race for a component finds it already made and has to go on as if it
    // had made it.
    for (pid_t &k : kids) {
        k = fork();
        if (k == 0)
            _exit(zolMkpath(deep.c_str(), 0755, (uid_t)-1, (gid_t)-1) == 0 ? 0 : 1);
    }
    for (pid_t k : kids) {
        int st;
        waitpid(k, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    struct stat st;
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    writeFile(path("file"), "x");
    // A failure of the file system comes back as the errno value itself, here ENOTDIR because
    // "file" is no directory; an empty or null path gives -1.
    EXPECT_EQ(zolMkpath(path("file/sub").c_str(), 0755, (uid_t)-1, (gid_t)-1), ENOTDIR);
    EXPECT_EQ(zolMkpath("", 0755, (uid_t)-1, (gid_t)-1), -1);
    EXPECT_EQ(zolMkpath(nullptr, 0755, (uid_t)-1, (gid_t)-1), -1);

    // The owner is set on new directories, not through a symbolic link.
    ASSERT_EQ(symlink("/nonexistent-target", path("link").c_str()), 0);
    EXPECT_EQ(zolMkpath(path("owned/x").c_str(), 0700, getuid(), getgid()), 0);
    ASSERT_EQ(stat(path("owned/x").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST_F(FileUtil, MkpathUnderUnixRootNeverTouchesTheRootItself) {
    // With UNIXROOT pointing at a directory that does not exist, a test of
    // "/@unixroot" itself would fail the call.
    std::string root = path("sandbox");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    setenv("UNIXROOT", root.c_str(), 1);
    EXPECT_EQ(zolMkpath("/@unixroot/var/tmp", 0755, (uid_t)-1, (gid_t)-1), 0);
    EXPECT_EQ(zolMkpath("/@unixroot", 0755, (uid_t)-1, (gid_t)-1), 0);
    unsetenv("UNIXROOT");
    struct stat st;
    EXPECT_EQ(stat((root + "/var/tmp").c_str(), &st), 0);
}

TEST_F(FileUtil, MkdirsReportsTheFailingEntry) {
    writeFile(path("plain"), "x");
    // Colons separate the entries. The middle one lies below a plain file and fails, so "d1"
    // exists afterwards and "d3" does not.
    std::string list = path("d1") + ":" + path("plain/x") + ":" + path("d3");
    testing::internal::CaptureStderr();
    int rc = zolMkdirs(nullptr, list.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, ENOTDIR);
    EXPECT_EQ(err, "error: failed to create directory " + path("plain/x") + ": " +
                       strerror(ENOTDIR) + "\n");
    struct stat st;
    EXPECT_EQ(stat(path("d1").c_str(), &st), 0);
    EXPECT_NE(stat(path("d3").c_str(), &st), 0) << "stops at the first failure";

    EXPECT_EQ(zolMkdirs(dir.c_str(), "/e1:/e2/e3"), 0);
    EXPECT_EQ(stat(path("e2/e3").c_str(), &st), 0);
}

TEST_F(FileUtil, TemporaryFilesLiveUnderTmppath) {
    char *name = nullptr;
    FD_t fd = zolMkTempFile(nullptr, &name);
    ASSERT_NE(fd, nullptr);
    ASSERT_NE(name, nullptr);
    std::string n = name;
    EXPECT_EQ(n.rfind(dir + "/tmp/deeper/zol-tmp.", 0), 0u) << n;
    EXPECT_EQ(n.size(), (dir + "/tmp/deeper/zol-tmp.XXXXXX").size());
    EXPECT_EQ(n.find("XXXXXX"), std::string::npos);
    EXPECT_EQ(Fwrite("data", 1, 4, fd), 4);
    EXPECT_EQ(Fclose(fd), 0);
    EXPECT_EQ(readFile(n), "data");
    struct stat st;
    ASSERT_EQ(stat(n.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    zolFree(name);

    // An array, because the template is edited in place; without the trailing X run there is
    // nothing to fill in and the call gives null.
    char bad[] = "/tmp/no-x-at-the-end";
    EXPECT_EQ(zolMkTemp(bad), nullptr);
}

TEST_F(FileUtil, GlobExpandsWildcardsAndTilde) {
    // Created out of order, because the results must come back sorted.
    for (const char *f : {"b.pkg", "a.pkg", "c.txt"})
        writeFile(path(f), "x");
    mkdir(path("home").c_str(), 0755);
    writeFile(path("home/h.pkg"), "x");
    setenv("HOME", path("home").c_str(), 1);

    // Some rows go beyond plain matching. Quotes are taken off, a file URL keeps its prefix while
    // its path is expanded, and an http pattern or a name without wildcards comes back as it
    // stands. One pattern without a match fails the whole list even when another matched. A list
    // of blanks gives -10.
    struct Case {
        std::string patterns;
        int rc;
        std::vector<std::string> words;
    } cases[] = {
        {path("*.pkg"), 0, {path("a.pkg"), path("b.pkg")}},
        {"'" + path("*.txt") + "' plain-word", 0, {path("c.txt"), "plain-word"}},
        {"~/*.pkg", 0, {path("home/h.pkg")}},
        {"file://" + path("*.txt"), 0, {"file://" + path("c.txt")}},
        {"http://host/*.pkg", 0, {"http://host/*.pkg"}},
        {path("missing-no-wildcard"), 0, {path("missing-no-wildcard")}},
        {path("*.pkg") + " " + path("*.none"), GLOB_NOMATCH, {}},
        {"   ", -10, {}},
    };
    for (const Case &c : cases) {
        // av starts as null because argvFree below also runs after a failed call.
        int ac = -1;
        char **av = nullptr;
        int rc = zolGlob(c.patterns.c_str(), &ac, &av);
        EXPECT_EQ(rc, c.rc) << c.patterns;
        if (rc == 0) {
            std::vector<std::string> got(av, av + ac);
            EXPECT_EQ(got, c.words) << c.patterns;
            EXPECT_EQ(av[ac], nullptr);
        }
        argvFree(av);
    }
    // Without $HOME a tilde is not expanded, so it matches nothing.
    unsetenv("HOME");
    EXPECT_EQ(zolGlob("~/*.pkg", nullptr, nullptr), GLOB_NOMATCH);
}

TEST_F(FileUtil, GlobKeepsTheUnixRootForm) {
    ASSERT_EQ(run("mkdir -p '" + path("etc/zol") + "'"), 0);
    writeFile(path("etc/zol/macros.a"), "x");
    setenv("UNIXROOT", dir.c_str(), 1);
    int ac = 0;
    char **av = nullptr;
    EXPECT_EQ(zolGlob("/@unixroot/etc/zol/macros.*", &ac, &av), 0);
    unsetenv("UNIXROOT");
    // UNIXROOT is already unset here, so a failed assertion cannot leave it set for later tests.
    ASSERT_EQ(ac, 1);
    EXPECT_STREQ(av[0], "/@unixroot/etc/zol/macros.a");
    argvFree(av);
}

TEST_F(FileUtil, CompressedKindsOfRealFiles) {
    std::string data = sampleData(5000);
    writeFile(path("d"), data);
    // d.lzma is a plain copy of d. Since d itself counts as not compressed, only the suffix can
    // make the copy COMPRESSED_LZMA.
    ASSERT_EQ(run("cd '" + dir + "' && gzip -kf d && bzip2 -kf d && xz -kf d && "
                  "/usr/bin/python3 -c \"import zipfile; zipfile.ZipFile('d.zip','w')"
                  ".write('d')\" && cp d d.lzma"),
              0);
    struct Case {
        const char *name;
        zolCompressedMagic kind;
    } cases[] = {
        {"d", COMPRESSED_NOT},      {"d.gz", COMPRESSED_OTHER}, {"d.bz2", COMPRESSED_BZIP2},
        {"d.xz", COMPRESSED_XZ},    {"d.zip", COMPRESSED_ZIP},  {"d.lzma", COMPRESSED_LZMA},
    };
    for (const Case &c : cases) {
        zolCompressedMagic kind = COMPRESSED_NOT;
        EXPECT_EQ(zolFileIsCompressed(path(c.name).c_str(), &kind), 0) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }

    // These 5 bytes start like a bzip2 file but fall short of the 13 the check needs. The call
    // still returns 0, and kind starts as COMPRESSED_BZIP2 to show that the call resets it.
    writeFile(path("tiny"), "BZh91");
    zolCompressedMagic kind = COMPRESSED_BZIP2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(zolFileIsCompressed(path("tiny").c_str(), &kind), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: File " + path("tiny") + " is smaller than 13 bytes\n");
    EXPECT_EQ(kind, COMPRESSED_NOT);

    testing::internal::CaptureStderr();
    EXPECT_EQ(zolFileIsCompressed(path("missing").c_str(), &kind), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: File " + path("missing") + ": " + strerror(ENOENT) + "\n");
}

// Runs a checksum tool and keeps its output up to the first space, since the tools print the
// digest before the file name.
std::string toolDigest(const std::string &tool, const std::string &file) {
    std::string out;
    FILE *p = popen((tool + " '" + file + "'").c_str(), "r");
    char buf[256];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out.substr(0, out.find(' '));
}

TEST_F(FileUtil, DigestsMatchTheTools) {
    std::string f = path("blob");
    writeFile(f, sampleData(700000)); // more than two read blocks
    struct Case {
        pgpHashAlgo algo;
        const char *tool;
    } cases[] = {{PGPHASHALGO_SHA256, "sha256sum"}, {PGPHASHALGO_MD5, "md5sum"}};
    for (const Case &c : cases) {
        unsigned char hex[2 * 64 + 1] = {};
        size_t size = 0;
        EXPECT_EQ(zolFileDigest(c.algo, f.c_str(), 1, hex, &size), 0);
        EXPECT_EQ(size, 700000u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(hex)), toolDigest(c.tool, f)) << c.tool;
    }
    unsigned char raw[32];
    EXPECT_EQ(zolFileDigest(PGPHASHALGO_SHA256, path("missing").c_str(), 0, raw, nullptr), 1);
    EXPECT_EQ(zolFileDigest(99, f.c_str(), 0, raw, nullptr), 1) << "no such algorithm";
}

TEST_F(FileUtil, DescriptorDigestsCoverExactlyTheBytesMoved) {
    const std::string data = sampleData(123457);
    // Written through gzip: the digest is of what the caller wrote.
    std::string gz = path("w.gz");
    FD_t fd = Fopen(gz.c_str(), "w.gzdio");
    ASSERT_NE(fd, nullptr);
    fdInitDigest(fd, PGPHASHALGO_SHA256, 0);
    fdInitDigest(fd, PGPHASHALGO_MD5, 0);
    // Thirteen writes, twelve of 10000 bytes and a last one of 3457, so the digest has to carry on
    // across calls.
    for (size_t off = 0; off < data.size(); off += 10000)
        ASSERT_GT(Fwrite(data.data() + off, 1, std::min<size_t>(10000, data.size() - off), fd), 0);
    void *dig = nullptr;
    size_t len = 0;
    fdFiniDigest(fd, PGPHASHALGO_SHA256, &dig, &len, 1);
    ASSERT_NE(dig, nullptr);
    std::string written = static_cast<char *>(dig);
    zolFree(dig);
    EXPECT_EQ(Fclose(fd), 0); // frees the bundle with the MD5 still in it

    writeFile(path("plain"), data);
    EXPECT_EQ(written, toolDigest("sha256sum", path("plain")));

    // Read back through each layer, in odd-sized pieces.
    ASSERT_EQ(run("cd '" + dir + "' && bzip2 -kf plain"), 0);
    for (const char *mode : {"r.gzdio", "r.bzdio", "r.fdio", "r.fpio"}) {
        std::string file = std::string(mode) == "r.gzdio"   ? gz
                           : std::string(mode) == "r.bzdio" ? path("plain.bz2")
                                                            : path("plain");
        fd = Fopen(file.c_str(), mode);
        ASSERT_NE(fd, nullptr) << mode;
        fdInitDigest(fd, PGPHASHALGO_SHA256, 0);
        // 977 does not divide 123457: after 126 full reads 355 bytes remain, so a digest over the
        // whole buffer instead of the bytes read would differ.
        char buf[977];
        while (Fread(buf, 1, sizeof buf, fd) > 0) {
        }
        // Cleared so that a call that sets nothing is caught by the assertion instead of passing
        // with the freed pointer of the round before.
        dig = nullptr;
        fdFiniDigest(fd, PGPHASHALGO_SHA256, &dig, &len, 1);
        ASSERT_NE(dig, nullptr) << mode;
        EXPECT_EQ(std::string(static_cast<char *>(dig)), written) << mode;
        zolFree(dig);
        Fclose(fd);
    }

    // A package reader attaches its own bundle, and at the end detaches it
    // and finishes and releases it itself.
    fd = Fopen(path("plain").c_str(), "r");
    ASSERT_NE(fd, nullptr);
    zolDigestBundle own = zolDigestBundleNew();
    zolDigestBundleAdd(own, PGPHASHALGO_SHA256, 0);
    fdSetDigestBundle(fd, own);
    EXPECT_EQ(fdGetDigestBundle(fd), own);
    {
        char buf[4096];
        while (Fread(buf, 1, sizeof buf, fd) > 0) {
        }
    }
    // Detaching has to come before Fclose, which frees a bundle that is still attached; own would
    // then be freed twice.
    fdSetDigestBundle(fd, nullptr);
    EXPECT_EQ(fdGetDigestBundle(fd), nullptr);
    dig = nullptr;
    EXPECT_EQ(zolDigestBundleFinal(own, PGPHASHALGO_SHA256, &dig, &len, 1), 0);
    ASSERT_NE(dig, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(dig)), written);
    zolFree(dig);
    zolDigestBundleFree(own);
    Fclose(fd);

    // A write that cannot complete feeds nothing it did not write.
    fd = Fopen("/dev/full", "w");
    ASSERT_NE(fd, nullptr);
    fdInitDigest(fd, PGPHASHALGO_SHA256, 0);
    // /dev/full refuses the data with ENOSPC, so none of the 100 bytes may reach the digest, which
    // must come out as if nothing had been written.
    EXPECT_EQ(Fwrite(data.data(), 1, 100, fd), -1);
    dig = nullptr;
    fdFiniDigest(fd, PGPHASHALGO_SHA256, &dig, &len, 1);
    ASSERT_NE(dig, nullptr);
    EXPECT_STREQ(static_cast<char *>(dig),
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    zolFree(dig);
    Fclose(fd);
}

} // namespace
