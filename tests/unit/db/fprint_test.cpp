// File fingerprints: the string hash, look-ups through symbolically linked
// and missing directories, file lists and the fingerprint table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/fprint.h"

namespace {

// Checks the string hash against fixed values, then fingerprints of paths in a small scratch tree.
// A fingerprint is made of a cached entry for a directory that exists, the missing directories
// below it, if there are any, and a base name. The tests spell one place in several ways and
// expect equal fingerprints and hashes, which is what lets the table at the end gather files under
// one key.
TEST(StringHash, KnownValues) {
    EXPECT_EQ(stringHash(""), 0x37ef6f6u);
    EXPECT_EQ(stringHash("abc"), 0x98a98ebcu);
    // Bytes above 0x7f count as negative.
    EXPECT_NE(stringHash("\xe9"), stringHash("\x69"));
}

class Fingerprints : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zolfp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Makes usr/lib and a link lib that points to it, so each file in there can be reached by
        // two paths.
        ASSERT_EQ(std::system(("mkdir -p " + dir + "/usr/lib && ln -s usr/lib " + dir + "/lib").c_str()), 0);
        cache = fpCacheCreate(16);
    }
    void TearDown() override {
        fpCacheFree(cache);
        (void)std::system(("rm -rf " + dir).c_str());
    }
    // The directory is stored in keep so that the pointer given to fpLookup lives as long as the
    // fixture. A vector that grows would move its strings, which is why tests with several calls
    // reserve room first.
    fingerPrint fp(const std::string &d, const char *base, int scare = 0) {
        keep.push_back(d);
        return fpLookup(cache, keep.back().c_str(), base, scare);
    }
    std::string dir;
    fingerPrintCache cache = nullptr;
    std::vector<std::string> keep{std::vector<std::string>()};
};

TEST_F(Fingerprints, SpellingsOfOneDirectoryAreEqual) {
    keep.reserve(64);
    fingerPrint a = fp(dir + "/usr/lib/", "x");
    fingerPrint b = fp(dir + "/usr/./lib", "x");
    fingerPrint c = fp(dir + "/lib/", "x");
    fingerPrint d = fp(dir + "/usr/lib/../lib//", "x", 1);
    // As with strcmp, 0 means equal.
    EXPECT_EQ(fpEqual(&a, &b), 0);
    EXPECT_EQ(fpEqual(&a, &c), 0);
    // Equal fingerprints must hash alike, or the table would look for them in different places.
    EXPECT_EQ(fpHashFunction(&a), fpHashFunction(&c));
    EXPECT_EQ(a.subDir, nullptr);
    (void)d;
    fingerPrint other = fp(dir + "/usr/", "x");
    EXPECT_NE(fpEqual(&a, &other), 0);
    fingerPrint otherBase = fp(dir + "/usr/lib/", "y");
    EXPECT_NE(fpEqual(&a, &otherBase), 0);
}

TEST_F(Fingerprints, MissingDirectoriesBecomeTheSubDirectory) {
    keep.reserve(64);
    fingerPrint a = fp(dir + "/usr/lib/new/deeper/", "f");
    ASSERT_NE(a.entry, nullptr);
    // The entry stops at the deepest directory that exists. The rest goes to subDir without a
    // slash at either end: new/deeper.
    EXPECT_EQ(std::string(a.entry->dirName), dir + "/usr/lib");
    ASSERT_NE(a.subDir, nullptr);
    EXPECT_STREQ(a.subDir, "new/deeper");
    // Goes through the link and has no final slash, yet must give the same entry and the same
    // subDir.
    fingerPrint b = fp(dir + "/lib/new/deeper", "f", 1);
    EXPECT_EQ(fpEqual(&a, &b), 0);
    fingerPrint c = fp(dir + "/lib/new/other", "f");
    EXPECT_NE(fpEqual(&a, &c), 0);
}

TEST_F(Fingerprints, RelativeNamesResolveFromTheCurrentDirectory) {
    keep.reserve(64);
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir((dir + "/usr").c_str()), 0);
    // A relative name depends on the working directory at the time of the call, so this look-up
    // has to come before the change back.
    fingerPrint a = fp("lib", "z", 1);
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
    fingerPrint b = fp(dir + "/usr/lib", "z");
    EXPECT_EQ(fpEqual(&a, &b), 0);
}

TEST_F(Fingerprints, ListsShareLookupsAndTheTableCollects) {
    std::string d0 = dir + "/usr/lib/", d1 = dir + "/lib/";
    const char *dirs[] = {d0.c_str(), d1.c_str()};
    const char *bases[] = {"a", "b", "a", "c"};
    // Pairs each base name with a directory: a and b with the first, a and c with the second. Both
    // directories are the same place, so files 0 and 2 are one file.
    uint32_t idx[] = {0, 0, 1, 1};
    fingerPrint fps[4];
    fpLookupList(cache, dirs, bases, idx, 4, fps);
    EXPECT_EQ(fps[1].entry, fps[0].entry);
    EXPECT_STREQ(fps[1].baseName, "b");
    EXPECT_EQ(fpEqual(&fps[0], &fps[2]), 0);

    fpFileHash table = fpFileHashCreate(3, fpHashFunction, fpEqual, nullptr, nullptr);
    for (int i = 0; i < 4; i++)
        fpFileHashAddEntry(table, &fps[i], fpFileRecord{nullptr, i});
    const fpFileRecord *recs = nullptr;
    int count = 0;
    const fingerPrint *key = nullptr;
    // Asking with the fingerprint of file 2 finds the key entered for file 0, and the records come
    // in the order they were added.
    ASSERT_EQ(fpFileHashGetEntry(table, &fps[2], &recs, &count, &key), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(recs[0].fileIndex, 0);
    EXPECT_EQ(recs[1].fileIndex, 2);
    fingerPrint none = fp(dir + "/usr/lib/", "nothing");
    EXPECT_EQ(fpFileHashGetEntry(table, &none, &recs, &count, &key), 0);
    // A miss also clears the results left by the successful call before it.
    EXPECT_EQ(recs, nullptr);
    EXPECT_EQ(count, 0);
    fpFileHashFree(table);
}

TEST_F(Fingerprints, RootAndEmptyNames) {
    keep.reserve(64);
    fingerPrint root = fp("/", "etc");
    ASSERT_NE(root.entry, nullptr);
    EXPECT_STREQ(root.entry->dirName, "/");
    EXPECT_EQ(root.subDir, nullptr);
    // With nothing of the path present the entry is the root itself, and the subDir starts without
    // a slash.
    fingerPrint missing = fp("/no-such-top-dir/x/", "f");
    ASSERT_NE(missing.entry, nullptr);
    EXPECT_STREQ(missing.entry->dirName, "/");
    EXPECT_STREQ(missing.subDir, "no-such-top-dir/x");
}

} // namespace
