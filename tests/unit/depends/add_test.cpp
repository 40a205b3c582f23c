// Filling a transaction set: duplicates, replacement and skipping among
// the packages added, the erasures of an upgrade (same name, obsoletes,
// colours), erase elements, unsafe file paths and the header digest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zolio.h"
#include "core/zollog.h"
#include "lib/depends.h"
#include "lib/zolte_internal.h"
#include "lib/zolts_internal.h"
#include "tests/unit/depends/depfixture.h"

namespace {

using depfix::Texts;
using tsfix::Messages;

// Inherits SetUp and TearDown from Set, so a test starts with an empty transaction set and an
// empty database below a sandbox root. install writes records to that database, while add and
// erase put elements into ts_.
class Add : public depfix::Set {};

struct AddCase {
    const char *what;
    std::vector<std::string> installed;
    // (package, upgrade argument) in the order added
    std::vector<std::pair<std::string, int>> added;
    // Compared in set order: "+" marks an added package, "-" an erasure. In these rows the
    // erasures stand behind the added packages.
    Texts elements;
    int color = 0;
};

const char *A1 = "Pkg('a', '1', '1')";
const char *A2 = "Pkg('a', '2', '1')";
const char *A3 = "Pkg('a', '3', '1')";

TEST_F(Add, Table) {
    // With a-1 and a-3 installed, adding a-2 for upgrade erases both, the newer one too; with a-2
    // installed it erases nothing. In the first colour row the set's colour 3 covers bits 1 and 2,
    // but the file colours 2 and 1 share none (2 & 1 = 0), so c-1 stays; in the second, c-1 has no
    // file colour and is erased.
    const std::vector<AddCase> cases = {
        {"one file twice", {}, {{A1, 0}, {A1, 0}}, {"+a-1-1"}},
        {"2 after 1 with upgrade replaces in place",
         {},
         {{"Pkg('z', '1', '1')", 0}, {A1, 1}, {A2, 1}},
         {"+z-1-1", "+a-2-1"}},
        {"1 after 2 is skipped", {}, {{A2, 1}, {A1, 1}}, {"+a-2-1"}},
        {"argument 2 replaces among the added", {A1}, {{A2, 2}, {A3, 2}}, {"+a-3-1"}},
        {"argument 0 adds both", {}, {{A1, 0}, {A2, 0}}, {"+a-1-1", "+a-2-1"}},
        {"installed 1 and 3 upgraded by 2", {A1, A3}, {{A2, 1}}, {"+a-2-1", "-a-1-1", "-a-3-1"}},
        {"an equal installed version stays", {A2}, {{A2, 1}}, {"+a-2-1"}},
        {"an unversioned obsolete erases every version",
         {"Pkg('old', '1', '1')", "Pkg('old', '2', '1')"},
         {{"Pkg('new', '1', '1', obsoletes=[('old', '', '')])", 1}},
         {"+new-1-1", "-old-1-1", "-old-2-1"}},
        {"a versioned obsolete erases the matching version",
         {"Pkg('old', '1', '1')", "Pkg('old', '2', '1')"},
         {{"Pkg('new', '1', '1', obsoletes=[('old', '<', '2')])", 1}},
         {"+new-1-1", "-old-1-1"}},
        {"an obsolete of the own name is ignored",
         {A2},
         {{"Pkg('a', '1', '1', obsoletes=[('a', '', '')])", 1}},
         {"+a-1-1", "-a-2-1"}},
        {"an obsolete by path erases the owner",
         {"Pkg('tool', '1', '1', files=[File('/usr/bin/tool', 'x')])"},
         {{"Pkg('new', '1', '1', obsoletes=[('/usr/bin/tool', '', '')])", 1}},
         {"+new-1-1", "-tool-1-1"}},
        {"colours that share no bit keep the installed package",
         {"Pkg('c', '1', '1', files=[File('/usr/lib/c.so', 'x', color=2)])"},
         {{"Pkg('c', '2', '1', files=[File('/usr/lib/c.so', 'y', color=1)])", 1}},
         {"+c-2-1"},
         3},
        {"uncoloured installed packages are erased whatever the colour",
         {"Pkg('c', '1', '1')"},
         {{"Pkg('c', '2', '1', files=[File('/usr/lib/c.so', 'y', color=1)])", 1}},
         {"+c-2-1", "-c-1-1"},
         3},
    };
    for (const AddCase &c : cases) {
        SCOPED_TRACE(c.what);
        zoltsEmpty(ts_);
        // The database is closed before its files are deleted, so that the set does not go on
        // using a handle to the last row's records. install opens it again with O_CREAT, also when
        // the row installs nothing.
        zoltsCloseDB(ts_);
        sh("rm -rf '" + host("/var") + "'");
        zoltsSetColor(ts_, static_cast<uint32_t>(c.color));
        install(c.installed);
        // The packages to be erased must be installed by now, and the order of the adds decides
        // between replacing and skipping: a-1 then a-2 leaves a-2 in a-1's place, a-2 then a-1
        // leaves a-2 untouched.
        for (const auto &[pkg, upgrade] : c.added)
            EXPECT_EQ(add(pkg, upgrade), 0);
        EXPECT_EQ(elements(), c.elements);
    }
}

TEST_F(Add, SkipAndReplaceWarningsOnlyWhenVerbose) {
    Messages m;
    EXPECT_EQ(add(A1), 0);
    EXPECT_EQ(add(A1), 0);
    EXPECT_EQ(m.text(), "");
    // The call hands back the former mask. It is no property of the set, so it has to be put back
    // below or later tests would log at this level.
    uint32_t old = zollogSetMask(ZOLLOG_UPTO(ZOLLOG_INFO));
    EXPECT_EQ(add(A1), 0);
    EXPECT_EQ(add(A2, ZOLTS_ADD_UPGRADE), 0);
    zollogSetMask(old);
    // The sign compares the new version with the one already in the set: 1-1 against 1-1 gives
    // "=", 2-1 against 1-1 gives ">".
    EXPECT_EQ(m.text(), "warning: package a = 1-1 was already added, skipping a = 1-1\n"
                        "warning: package a = 1-1 was already added, replacing with a > 2-1\n");
}

TEST_F(Add, ObsoletesLineAtDebugLevel) {
    install({"Pkg('old', '1', '1')"});
    Messages m;
    uint32_t old = zollogSetMask(ZOLLOG_UPTO(ZOLLOG_DEBUG));
    add("Pkg('new', '1', '1', obsoletes=[('old', '<', '2')])", ZOLTS_ADD_UPGRADE);
    zollogSetMask(old);
    // Searches for the one line, so other debug output does not matter. old-1-1 falls under the
    // obsolete because 1 < 2.
    EXPECT_NE(m.text().find("D:   Obsoletes: old < 2\t\terases old-1-1.i386\n"), std::string::npos)
        << m.text();
}

TEST_F(Add, ProcessWideCountGrowsOnlyWithAppends) {
    // The counter is global and adds in earlier tests of the same process may have raised it, so
    // it has to start from 0 here.
    zoltsAddedInstallCount = 0;
    add(A1, ZOLTS_ADD_UPGRADE);
    add(A2, ZOLTS_ADD_UPGRADE); // replaces
    add(A2, ZOLTS_ADD_UPGRADE); // skipped
    add("Pkg('b')", ZOLTS_ADD_UPGRADE);
    // Four adds but two appends: a-1 makes it 1, a-2 takes a-1's place, the second a-2 is skipped
    // and b makes it 2.
    EXPECT_EQ(zoltsAddedInstallCount, 2);
    EXPECT_EQ(ts_->numAddedPackages, 2);
}

TEST_F(Add, KeepHeaderBit) {
    add(A1, ZOLTS_ADD_KEEPHEADER);
    add("Pkg('b')", ZOLTS_ADD_INSTALL);
    // add has already freed its own reference, so a header found here is one the element held on
    // to. The reference handed out is the caller's to free.
    Header h = zolteHeader(zoltsElement(ts_, 0));
    EXPECT_NE(h, nullptr);
    headerFree(h);
    EXPECT_EQ(zolteHeader(zoltsElement(ts_, 1)), nullptr);
}

TEST_F(Add, ReplacingKeepsTheErasuresItsSuccessorMakesToo) {
    install({A1, "Pkg('gone', '1', '1')"});
    // Records are numbered from 1 in a new database, so a-1 is record 1 and gone is record 2; this
    // add erases both.
    add("Pkg('a', '2', '1', obsoletes=[('gone', '', '')])", ZOLTS_ADD_UPGRADE);
    EXPECT_EQ(elements(), (Texts{"+a-2-1", "-a-1-1", "-gone-1-1"}));
    // a-3 erases a-1 as well, but obsoletes nothing: the erasure of gone
    // was only a-2's and goes with it.
    add(A3, ZOLTS_ADD_UPGRADE);
    EXPECT_EQ(elements(), (Texts{"+a-3-1", "-a-1-1"}));
    zolte added = zoltsElement(ts_, 0);
    zolte erased = zoltsElement(ts_, 1);
    // The erasure of a-1 was made for a-2. It must now point to a-3, since a-2 is no longer an
    // element of the set.
    EXPECT_EQ(zolteDependsOn(erased), added);
    EXPECT_EQ(ts_->removedPackages.size(), 1u);
    // Record 2 has to leave the list together with the erasure of gone, so that list and elements
    // agree; what remains is record 1.
    EXPECT_EQ(static_cast<uint32_t>(ts_->removedPackages[0]), zolteDBInstance(erased));
    // Marking the new element failed reaches the erasure it took over.
    zolteMarkFailed(added, ts_);
    EXPECT_EQ(zolteFailed(erased), 1);
}

TEST_F(Add, AReplacementObsoletingTheSamePackageKeepsItsErasure) {
    install({A1, "Pkg('gone', '1', '1')"});
    add("Pkg('a', '2', '1', obsoletes=[('gone', '', '')])", ZOLTS_ADD_UPGRADE);
    add("Pkg('a', '3', '1', obsoletes=[('gone', '', '')])", ZOLTS_ADD_UPGRADE);
    EXPECT_EQ(elements(), (Texts{"+a-3-1", "-a-1-1", "-gone-1-1"}));
    // Both records remain, once each, because a-3 leads to the same two erasures as a-2 did.
    EXPECT_EQ(ts_->removedPackages.size(), 2u);
    zolte added = zoltsElement(ts_, 0);
    EXPECT_EQ(zolteDependsOn(zoltsElement(ts_, 2)), added);
}

TEST_F(Add, EraseElements) {
    install({A1, A2});
    erase("a");
    erase("a"); // the same records again change nothing
    EXPECT_EQ(elements(), (Texts{"-a-1-1", "-a-2-1"}));
    EXPECT_EQ(ts_->removedPackages, (std::vector<int32_t>{1, 2}));
    Header fresh = depfix::header(A3);
    // This header comes from the package writer and not from the database, so it carries no record
    // number. The 7 in the last argument does not stand in for one, and the call returns 1.
    EXPECT_EQ(zoltsAddEraseElement(ts_, fresh, 7), 1); // no record number
    headerFree(fresh);
}

TEST_F(Add, RemovedRecordsStaySorted) {
    install({"Pkg('p1')", "Pkg('p2')", "Pkg('p3')", "Pkg('p4')"});
    erase("p3");
    erase("p1");
    erase("p4");
    erase("p2");
    // Erasing records 3, 1, 4, 2 in that order must give {3}, {1,3}, {1,3,4} and {1,2,3,4}: a
    // number is inserted at its place, not appended.
    EXPECT_EQ(ts_->removedPackages, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(Add, SourcePackagesAreAppended) {
    // Source packages have no duplicate test.
    Header src = depfix::header("Src(Pkg('a', '1', '1'))");
    // The same header with the same upgrade argument: a binary package would be skipped the second
    // time, whereas here both calls add an element.
    ASSERT_EQ(zoltsAddInstallElement(ts_, src, nullptr, ZOLTS_ADD_UPGRADE, nullptr), 0);
    ASSERT_EQ(zoltsAddInstallElement(ts_, src, nullptr, ZOLTS_ADD_UPGRADE, nullptr), 0);
    headerFree(src);
    EXPECT_EQ(zoltsNElements(ts_), 2);
}

// A header with one file in directory dn, named bn.
Header withFile(const char *dn, const char *bn) {
    // Set tag by tag, so that both names reach the header exactly as given. The caller frees the
    // result.
    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, "evil");
    headerPutString(h, ZOLTAG_VERSION, "1");
    headerPutString(h, ZOLTAG_RELEASE, "1");
    headerPutString(h, ZOLTAG_ARCH, "i386");
    headerPutString(h, ZOLTAG_OS, "os2");
    headerPutStringArray(h, ZOLTAG_DIRNAMES, &dn, 1);
    headerPutStringArray(h, ZOLTAG_BASENAMES, &bn, 1);
    // A file's path is the directory name at this index followed by its base name, so 0 joins bn
    // to the one dn.
    uint32_t di = 0;
    headerPutUint32(h, ZOLTAG_DIRINDEXES, &di, 1);
    return h;
}

TEST_F(Add, UnsafePathsAreRefused) {
    struct PathCase {
        const char *dn, *bn;
        int rc;
        // The part of the path that the error quotes, null for an accepted path. For "/usr/" with
        // ".." it is ".." alone, not the joined path.
        const char *shown;
    };
    // Refused are directory names that are empty, do not start with a slash, or contain an empty,
    // "." or ".." component, and base names that are empty, are "..", or climb out through
    // slashes.
    const std::vector<PathCase> cases = {
        {"/usr/bin/", "tool", 0, nullptr},
        {"/", "top", 0, nullptr},
        {"usr/bin/", "tool", 1, "usr/bin/"},
        {"/usr/../etc/", "passwd", 1, "/usr/../etc/"},
        {"/usr//bin/", "tool", 1, "/usr//bin/"},
        {"/./etc/", "x", 1, "/./etc/"},
        {"/usr/..", "x", 1, "/usr/.."},
        {"", "x", 1, ""},
        {"/usr/", "../../etc/passwd", 1, "../../etc/passwd"},
        {"/usr/", "..", 1, ".."},
        {"/usr/", "", 1, ""},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(std::string(c.dn) + "|" + c.bn);
        zoltsEmpty(ts_);
        Messages m;
        Header h = withFile(c.dn, c.bn);
        EXPECT_EQ(zoltsAddInstallElement(ts_, h, nullptr, ZOLTS_ADD_INSTALL, nullptr), c.rc);
        headerFree(h);
        EXPECT_EQ(zoltsNElements(ts_), c.rc ? 0 : 1);
        // The accepted rows have no text, and building a std::string from a null pointer is
        // undefined.
        if (c.shown)
            EXPECT_EQ(m.text(), std::string("error: package evil-1-1.i386 has an unsafe file path: ") +
                                    c.shown + "\n");
    }
}

TEST_F(Add, TheHeaderDigestTiesAnElementToItsHeader) {
    // Both headers have the same name, version, release and architecture and differ in the
    // summary, so a comparison of names could not tell them apart.
    std::vector<Header> hs = depfix::headers({A1, "Pkg('a', '1', '1', summary='changed')"});
    ASSERT_EQ(zoltsAddInstallElement(ts_, hs[0], nullptr, ZOLTS_ADD_INSTALL, nullptr), 0);
    zolte te = zoltsElement(ts_, 0);
    EXPECT_EQ(zolteHeaderMatches(te, hs[0]), 1);
    Messages m;
    EXPECT_EQ(zolteHeaderMatches(te, hs[1]), 0);
    EXPECT_EQ(m.text(), "error: package a-1-1.i386 has changed since it was added to the transaction\n");
    for (Header h : hs)
        headerFree(h);
}

// The progress callback of the reopen test: opens the file named by the
// callback data instead of the element's key.
struct Reopen {
    std::string path;
    // Null while no file is open. The callback sets it on open and clears it on close, which lets
    // the test see whether the close request came.
    FD_t fd = nullptr;
};

void *reopen(Header, zolCallbackType what, uint64_t, uint64_t, const void *, void *data) {
    auto *r = static_cast<Reopen *>(data);
    if (what == ZOLCALLBACK_INST_OPEN_FILE) {
        r->fd = Fopen(r->path.c_str(), "r.ufdio");
        return r->fd;
    }
    if (what == ZOLCALLBACK_INST_CLOSE_FILE && r->fd) {
        Fclose(r->fd);
        r->fd = nullptr;
    }
    return nullptr;
}

TEST_F(Add, AReopenedPackageThatChangedIsRefused) {
    std::string first = host("/first.zol"), second = host("/second.zol");
    sh("/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" ZOL_SOURCE_DIR "/tests/tools'); "
       "from zolpkg import Pkg; Pkg('a', '1', '1').write('" + first + "'); "
       "Pkg('a', '1', '1', summary='changed').write('" + second + "')\"");
    FD_t fd = Fopen(first.c_str(), "r.ufdio");
    Header h = nullptr;
    ASSERT_EQ(zolReadPackageFile(ts_, fd, first.c_str(), &h), ZOLRC_OK);
    Fclose(fd);
    ASSERT_EQ(zoltsAddInstallElement(ts_, h, first.c_str(), ZOLTS_ADD_INSTALL, nullptr), 0);
    headerFree(h);
    zolte te = zoltsElement(ts_, 0);
    // The set keeps the address of r, so changing r.path later redirects the next open without
    // registering the callback again.
    Reopen r{first};
    zoltsSetNotifyCallback(ts_, reopen, &r);
    // The unchanged file must open first; otherwise the refusal below could come from a callback
    // or file that never worked.
    ASSERT_EQ(zolteOpen(te, ts_, 0), 1);
    zolteClose(te, ts_, 0);
    r.path = second;
    Messages m;
    EXPECT_EQ(zolteOpen(te, ts_, 0), 0);
    EXPECT_EQ(zolteHeader(te), nullptr);
    // A refused open has to request the close itself, since the test makes no zolteClose call
    // after it.
    EXPECT_EQ(r.fd, nullptr); // closed again
    EXPECT_EQ(m.text(), "error: package a-1-1.i386 has changed since it was added to the transaction\n");
}

} // namespace
