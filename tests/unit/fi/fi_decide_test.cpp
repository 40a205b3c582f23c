// The configuration-file decisions of an upgrade and the modified-file
// test, against files in a temporary directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "fi_helpers.h"

using namespace fitest;
namespace fs = std::filesystem;

namespace {

// Checks two decisions against real files on disk: what an upgrade does with a configuration file,
// and whether a packaged file counts as changed. A table row first brings one path into a known
// state, then builds one-file sets that name the same path, and last compares the returned code.
// Each test has its own temporary directory, but the rows of a table share one path in it, so a
// row must clear what the row before left. Unreadable rows use a fixed path below /proc instead,
// which is neither removed nor written.
constexpr long long kReg = 0100644, kLink = 0120777, kDir = 0040755, kFifo = 0010644;

// A regular file whose type can be examined but whose contents cannot be
// read, even by root: reading the process's own memory at offset 0 fails.
const char kUnreadableDir[] = "/proc/self/";
// Directory and base name are kept apart because set() stores them under separate tags. The
// directory ends with a slash, so joining the two gives the path.
const char kUnreadableBase[] = "mem";

class Decide : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/fidecide-XXXXXX";
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // dir_ can be set only after the call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char *base) const { return dir_ + "/" + base; }

    // The MD5 text of some contents.
    std::string md5(const std::string &contents) {
        std::string p = path(".digest");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the digest is taken from it.
        std::ofstream(p) << contents;
        unsigned char hex[1024];
        size_t size = 0;
        EXPECT_EQ(zolFileDigest(PGPHASHALGO_MD5, p.c_str(), 1, hex, &size), 0);
        fs::remove(p);
        return reinterpret_cast<char *>(hex);
    }

    // A one-file set for dir + base: a regular file with contents, a link
    // with a target, or another type; contents or target "-" leaves the
    // digest or target out.
    FiPtr set(const std::string &dir, const char *base, long long mode, const std::string &value,
              long long flags = ZOLFILE_CONFIG) {
        Desc d;
        d.str(ZOLTAG_NAME, "p").str(ZOLTAG_SOURCEZOL, "p.src.zol");
        d.strs(ZOLTAG_BASENAMES, {base}).strs(ZOLTAG_DIRNAMES, {dir}).nums(ZOLTAG_DIRINDEXES, "INT32", {0});
        d.nums(ZOLTAG_FILEMODES, "INT16", {mode}).nums(ZOLTAG_FILEFLAGS, "INT32", {flags});
        if (value != "-") {
            bool isLink = (mode & 0170000) == 0120000;
            // The type bits choose the tag that carries value: 0100644 & 0170000 is 0100000, so
            // the digest is filled and the target is empty; 0120777 gives 0120000, so it is the
            // other way round. Both lists keep one element, to match the one base name.
            d.strs(ZOLTAG_FILEDIGESTS, {isLink || (mode & 0170000) != 0100000 ? "" : md5(value)});
            d.strs(ZOLTAG_FILELINKTOS, {isLink ? value : ""});
        }
        qftest::HeaderPtr h = d.header();
        FiPtr fi(zolfiNew(nullptr, h.get(), ZOLTAG_BASENAMES, ZOLFI_NONE));
        EXPECT_TRUE(fi);
        // The decision functions take no file number and work on the current file, while a new set
        // starts at -1, before its first file.
        zolfiSetIndex(fi.get(), 0);
        return fi;
    }

    std::string dir_;
};

enum class Disk { None, Reg, Link, Dir, Fifo, Unreadable };

// diskValue is the contents of a regular file or the target of a link, and is ignored for the
// other states. The old set has no flags column because it takes the default of set(),
// ZOLFILE_CONFIG.
struct Row {
    const char *what;
    Disk disk;
    const char *diskValue;
    long long omode;
    const char *ovalue;
    long long nmode;
    const char *nvalue;
    long long nflags;
    int skipMissing;
    zolFileAction action;
};

TEST_F(Decide, UnreadableFileIsUnreadable) {
    // What the unreadable rows rest on: the type can be examined, the
    // contents cannot be read (the old decision overwrote such a file).
    std::string p = std::string(kUnreadableDir) + kUnreadableBase;
    unsigned char digest[1024];
    size_t size = 0;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
    EXPECT_NE(zolFileDigest(PGPHASHALGO_MD5, p.c_str(), 0, digest, &size), 0);
}

TEST_F(Decide, UpgradeTable) {
    const long long C = ZOLFILE_CONFIG, NR = ZOLFILE_CONFIG | ZOLFILE_NOREPLACE,
                    MOK = ZOLFILE_CONFIG | ZOLFILE_MISSINGOK;
    // With disk x, old a and new b both sides changed, which gives FA_SAVE, or FA_ALTNAME with
    // noreplace. With new a only the local side changed, and FA_SKIP leaves the file alone. With
    // disk a nothing was changed locally, and FA_CREATE installs the new file.
    const Row rows[] = {
        {"missing on disk", Disk::None, "", kReg, "a", kReg, "b", C, 0, FA_CREATE},
        {"missing, missingok, skip missing", Disk::None, "", kReg, "a", kReg, "b", MOK, 1, FA_SKIP},
        {"missing, missingok, no skip", Disk::None, "", kReg, "a", kReg, "b", MOK, 0, FA_CREATE},
        {"new is a directory", Disk::Reg, "x", kReg, "a", kDir, "-", C, 0, FA_CREATE},
        {"disk differs from new, old not plain", Disk::Reg, "x", kFifo, "-", kFifo, "-", C, 0, FA_SAVE},
        {"old is neither disk nor new", Disk::Fifo, "", kReg, "a", kLink, "t", C, 0, FA_SAVE},
        {"type changed by the package, disk old", Disk::Reg, "a", kReg, "a", kLink, "t", C, 0, FA_CREATE},
        {"old and new not plain", Disk::Fifo, "", kFifo, "-", kFifo, "-", C, 0, FA_CREATE},
        {"disk as old: not changed locally", Disk::Reg, "a", kReg, "a", kReg, "b", C, 0, FA_CREATE},
        {"changed locally, not by the package", Disk::Reg, "x", kReg, "a", kReg, "a", C, 0, FA_SKIP},
        {"changed locally and by the package", Disk::Reg, "x", kReg, "a", kReg, "b", C, 0, FA_SAVE},
        {"the same with noreplace", Disk::Reg, "x", kReg, "a", kReg, "b", NR, 0, FA_ALTNAME},
        {"old digest missing", Disk::Reg, "x", kReg, "-", kReg, "b", C, 0, FA_SAVE},
        {"unreadable, not changed by the package", Disk::Unreadable, "", kReg, "a", kReg, "a", C, 0, FA_SKIP},
        {"unreadable, changed by the package", Disk::Unreadable, "", kReg, "a", kReg, "b", C, 0, FA_SAVE},
        {"unreadable, noreplace", Disk::Unreadable, "", kReg, "a", kReg, "b", NR, 0, FA_ALTNAME},
        {"link as old", Disk::Link, "t1", kLink, "t1", kLink, "t2", C, 0, FA_CREATE},
        {"link changed locally, not by the package", Disk::Link, "tx", kLink, "t1", kLink, "t1", C, 0, FA_SKIP},
        {"link changed locally and by the package", Disk::Link, "tx", kLink, "t1", kLink, "t2", C, 0, FA_SAVE},
        {"link, old target missing", Disk::Link, "tx", kLink, "-", kLink, "t2", C, 0, FA_SAVE},
        {"link, a regular file on disk", Disk::Reg, "x", kLink, "t1", kLink, "t1", C, 0, FA_SKIP},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        bool unreadable = r.disk == Disk::Unreadable;
        std::string dir = unreadable ? kUnreadableDir : dir_ + "/";
        const char *base = unreadable ? kUnreadableBase : "f.conf";
        std::string p = dir + base;
        // A fifo left by the row before would block the next open for writing, since nobody reads
        // it, and a leftover link would make create_symlink throw. The condition keeps the removal
        // away from /proc.
        if (!unreadable)
            fs::remove_all(p);
        if (r.disk == Disk::Reg)
            std::ofstream(p) << r.diskValue;
        else if (r.disk == Disk::Link)
            fs::create_symlink(r.diskValue, p);
        else if (r.disk == Disk::Dir)
            fs::create_directory(p);
        else if (r.disk == Disk::Fifo)
            ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
        FiPtr ofi = set(dir, base, r.omode, r.ovalue);
        FiPtr nfi = set(dir, base, r.nmode, r.nvalue, r.nflags);
        EXPECT_EQ(zolfiDecideFate(ofi.get(), nfi.get(), r.skipMissing), r.action);
    }
}

TEST_F(Decide, ConfigConflict) {
    // A configuration file that exists conflicts unless it can be shown to be as packaged, so a
    // missing digest or target, unreadable contents and a different type give 1. The row with a
    // link to "a" shows that matching text is not enough when the types differ.
    const struct {
        const char *what;
        Disk disk;
        const char *diskValue;
        long long mode;
        const char *value;
        long long flags;
        int conflict;
    } rows[] = {
        {"not a configuration file", Disk::Reg, "x", kReg, "a", 0, 0},
        {"missing on disk", Disk::None, "", kReg, "a", ZOLFILE_CONFIG, 0},
        {"as packaged", Disk::Reg, "a", kReg, "a", ZOLFILE_CONFIG, 0},
        {"changed", Disk::Reg, "x", kReg, "a", ZOLFILE_CONFIG, 1},
        {"packaged digest missing", Disk::Reg, "a", kReg, "-", ZOLFILE_CONFIG, 1},
        {"unreadable", Disk::Unreadable, "", kReg, "a", ZOLFILE_CONFIG, 1},
        {"a link on disk for a file", Disk::Link, "a", kReg, "a", ZOLFILE_CONFIG, 1},
        {"link as packaged", Disk::Link, "t", kLink, "t", ZOLFILE_CONFIG, 0},
        {"link changed", Disk::Link, "u", kLink, "t", ZOLFILE_CONFIG, 1},
        {"packaged link target missing", Disk::Link, "t", kLink, "-", ZOLFILE_CONFIG, 1},
        {"neither file nor link", Disk::Fifo, "", kFifo, "-", ZOLFILE_CONFIG, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        bool unreadable = r.disk == Disk::Unreadable;
        std::string dir = unreadable ? kUnreadableDir : dir_ + "/";
        const char *base = unreadable ? kUnreadableBase : "g.conf";
        std::string p = dir + base;
        if (!unreadable)
            fs::remove_all(p);
        if (r.disk == Disk::Reg)
            std::ofstream(p) << r.diskValue;
        else if (r.disk == Disk::Link)
            fs::create_symlink(r.diskValue, p);
        else if (r.disk == Disk::Fifo)
            ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
        // The flags are passed explicitly because the first row needs 0, where the default would
        // make it a configuration file.
        FiPtr fi = set(dir, base, r.mode, r.value, r.flags);
        EXPECT_EQ(zolfiConfigConflict(fi.get()), r.conflict);
    }
}

} // namespace
