// Files that two packages share: between new packages of one transaction,
// with installed packages, with packages being erased, and with packages
// that stay; colours deciding between the two; replaced-file records.
#include "tests/unit/dispositions/dispositions_fixture.h"

namespace {

using disptest::Options;
using disptest::Prepared;
using disptest::Texts;

const std::string kPath = "/@unixroot/opt/shared/f";

class Conflicts : public disptest::Dispositions {
  protected:
    std::string withFile(const std::string &name, const std::string &content, int color = 0,
                         const std::string &version = "1") {
        return pkg("Pkg('" + name + "', '" + version + "', '1', files=[File('" + kPath + "', '" +
                   content + "', color=" + std::to_string(color) + "), File('/@unixroot/opt/" +
                   name + "/own', 'x')])");
    }
};

TEST_F(Conflicts, TwoNewPackages) {
    std::string a = withFile("a", "one"), b = withFile("b", "two"), c = withFile("c", "one");
    Prepared p = prepare({a, b});
    // Reported for the later package, naming the earlier one.
    EXPECT_EQ(p.outcome.problems,
              Texts{"file " + kPath + " conflicts between attempted installs of b-1-1.i386 and a-1-1.i386"});
    EXPECT_EQ(p.action(0, kPath), FA_CREATE);
    EXPECT_EQ(p.action(1, kPath), FA_CREATE);

    Options o;
    o.filter = ZOLPROB_FILTER_REPLACENEWFILES;
    EXPECT_EQ(prepare({a, b}, o).outcome.problems, Texts{});
    // The same contents are no conflict.
    EXPECT_EQ(prepare({a, c}).outcome.problems, Texts{});
}

TEST_F(Conflicts, ColourDecidesBetweenNewPackages) {
    struct Case {
        int colorA, colorB;
        int actionA, actionB;
        size_t problems;
    } cases[] = {
        {1, 2, FA_SKIPCOLOR, FA_CREATE, 0}, // the later file has the preferred colour
        {2, 1, FA_CREATE, FA_SKIPCOLOR, 0}, // the earlier one has it
        {1, 1, FA_CREATE, FA_UNKNOWN, 1},   // neither: still a conflict
    };
    for (const Case &c : cases) {
        std::string a = withFile("a", "one", c.colorA), b = withFile("b", "two", c.colorB);
        Options o;
        o.color = 3;
        o.prefcolor = 2;
        Prepared p = prepare({a, b}, o);
        EXPECT_EQ(p.action(0, kPath), c.actionA) << c.colorA << " " << c.colorB;
        EXPECT_EQ(p.action(1, kPath), c.actionB) << c.colorA << " " << c.colorB;
        EXPECT_EQ(p.outcome.problems.size(), c.problems) << c.colorA << " " << c.colorB;
    }
}

TEST_F(Conflicts, InstalledPackage) {
    ASSERT_EQ(install({withFile("a", "one")}).rc, 0);
    std::string b = withFile("b", "two");
    Prepared p = prepare({b});
    EXPECT_EQ(p.outcome.problems,
              Texts{"file " + kPath + " from install of b-1-1.i386 conflicts with file from package a-1-1.i386"});
    EXPECT_EQ(p.elements[0].replaced, 1);

    Options o;
    o.filter = ZOLPROB_FILTER_REPLACEOLDFILES;
    p = prepare({b}, o);
    EXPECT_EQ(p.outcome.problems, Texts{});
    EXPECT_EQ(p.elements[0].replaced, 1);
    EXPECT_EQ(p.action(0, kPath), FA_CREATE);

    // Erased in the same transaction: neither a conflict nor replaced.
    o.filter = 0;
    o.erase = {"a"};
    p = prepare({b}, o);
    EXPECT_EQ(p.outcome.problems, Texts{});
    EXPECT_EQ(p.elements[0].replaced, 0);
    EXPECT_EQ(p.action(1, kPath), FA_SKIP);
    EXPECT_EQ(p.action(1, "/@unixroot/opt/a/own"), FA_ERASE);

    // An upgrade of the owner itself.
    o.erase.clear();
    o.upgrade = true;
    p = prepare({withFile("a", "two", 0, "2")}, o);
    EXPECT_EQ(p.outcome.problems, Texts{});
    EXPECT_EQ(p.elements[0].replaced, 0);
}

TEST_F(Conflicts, ColourDecidesAgainstAnInstalledFile) {
    ASSERT_EQ(install({withFile("a", "one", 1)}).rc, 0);
    Options o;
    o.color = 3;
    o.prefcolor = 2;
    Prepared p = prepare({withFile("b", "two", 2)}, o);
    EXPECT_EQ(p.outcome.problems, Texts{});
    EXPECT_EQ(p.action(0, kPath), FA_CREATE);
}

TEST_F(Conflicts, ReplacedFileIsMarkedAfterTheInstall) {
    ASSERT_EQ(install({withFile("a", "one")}).rc, 0);
    ASSERT_EQ(install({withFile("b", "two")}, 0, ZOLPROB_FILTER_REPLACEOLDFILES).rc, 0);
    EXPECT_EQ(read(kPath), "two");
    Header h = installedHeader("a");
    ASSERT_NE(h, nullptr);
    zolfi fi = zolfiNew(nullptr, h, ZOLTAG_BASENAMES, ZOLFI_NONE);
    int states = 0;
    for (int i = 0; i < zolfiFC(fi); i++)
        if (std::string(zolfiFNIndex(fi, i)) == kPath)
            states = zolfiFStateIndex(fi, i);
    EXPECT_EQ(states, ZOLFILE_STATE_REPLACED);
    zolfiFree(fi);
    headerFree(h);
}

TEST_F(Conflicts, FileOfAPackageThatStaysIsKept) {
    ASSERT_EQ(install({withFile("a", "same"), withFile("b", "same")}).rc, 0);
    Options o;
    o.erase = {"b"};
    Prepared p = prepare({}, o);
    EXPECT_EQ(p.action(0, kPath), FA_SKIP);
    EXPECT_EQ(p.action(0, "/@unixroot/opt/b/own"), FA_ERASE);
    ASSERT_EQ(erase({"b"}).rc, 0);
    EXPECT_EQ(read(kPath), "same");
    EXPECT_FALSE(exists("/@unixroot/opt/b/own"));

    // Both erased: the last erasure acts.
    ASSERT_EQ(install({withFile("b", "same")}).rc, 0);
    o.erase = {"a", "b"};
    p = prepare({}, o);
    ASSERT_EQ(p.elements.size(), 2u);
    EXPECT_EQ(p.action(0, kPath), FA_SKIP);
    EXPECT_EQ(p.action(1, kPath), FA_ERASE);
}

// A directory that the transaction itself makes a symbolic link: a file
// below the link is the file below its target.
TEST_F(Conflicts, ThroughADirectoryLinkOfTheTransaction) {
    std::string a = pkg("Pkg('a', files=[File('/@unixroot/opt/link', kind='symlink', target='real'),"
                        "File('/@unixroot/opt/real/f', 'one')])");
    std::string b = pkg("Pkg('b', files=[File('/@unixroot/opt/link/f', 'two')])");
    Prepared p = prepare({a, b});
    EXPECT_EQ(p.outcome.problems,
              Texts{"file /@unixroot/opt/link/f conflicts between attempted installs of b-1.0-1.i386 "
                    "and a-1.0-1.i386"});
    std::string c = pkg("Pkg('c', files=[File('/@unixroot/opt/other/f', 'two')])");
    EXPECT_EQ(prepare({a, c}).outcome.problems, Texts{});
}

// A package that lists one path twice does not conflict with itself.
TEST_F(Conflicts, PathListedTwiceInOnePackage) {
    std::string dup = pkg("Pkg('dup', files=[File('" + kPath + "', 'one'), File('" + kPath +
                          "', 'two', inode=7)])");
    Prepared p = prepare({dup});
    ASSERT_EQ(p.elements.size(), 1u);
    EXPECT_EQ(p.outcome.problems, Texts{});
    EXPECT_EQ(p.action(0, kPath), FA_CREATE);
}

// A base name that many installed packages carry: only the real owner of
// the path is compared.
TEST_F(Conflicts, CommonBaseNameOnlyTheRealOwner) {
    Texts many;
    for (int i = 0; i < 30; i++)
        many.push_back(pkg("Pkg('m" + std::to_string(i) + "', files=[File('/@unixroot/opt/m" +
                           std::to_string(i) + "/Makefile', 'm')])"));
    ASSERT_EQ(install(many).rc, 0);
    ASSERT_EQ(install({pkg("Pkg('owner', files=[File('/@unixroot/opt/x/Makefile', 'one')])")}).rc, 0);
    Prepared p = prepare({pkg("Pkg('new', files=[File('/@unixroot/opt/x/Makefile', 'two')])")});
    EXPECT_EQ(p.outcome.problems,
              Texts{"file /@unixroot/opt/x/Makefile from install of new-1.0-1.i386 conflicts with "
                    "file from package owner-1.0-1.i386"});
    EXPECT_EQ(p.elements[0].replaced, 1);
}

} // namespace
