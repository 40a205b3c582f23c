// Fingerprints re-resolved through a directory link that another package
// of the same transaction installs.
#include "dbfixture.h"

#include "lib/fprint.h"
#include "lib/zolfi.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

using namespace dbtest;

namespace {

// Builds transaction elements from made-up packages and takes the fingerprints of their files
// while none of the packaged paths exist on disk. Links that a package would install go into one
// table, and fpLookupSubdir uses it to correct the fingerprints of files below such a link before
// it enters them in a second table. One test expects two spellings of a file to meet there, the
// other expects links that point at each other to come to an end.
class FpSubdir : public DbTest {};

TEST_F(FpSubdir, FilesBelowAnInstalledLinkMeetTheLinkTarget) {
    std::string opt = root + "/opt";
    ASSERT_EQ(run("mkdir -p '" + opt + "'"), "");
    Pkg linker{"linker", "1", "1", {opt + "/link"}};
    // The extra records run parallel to the file list, with one value for each file. The second
    // gives the link target, real, which is relative to the directory of the link.
    linker.extra = {"[1030,\"INT16\",[41471]]", "[1036,\"STRING_ARRAY\",[\"real\"]]"};
    Pkg viaLink{"vialink", "1", "1", {opt + "/link/bin/tool"}};
    viaLink.extra = {"[1030,\"INT16\",[33261]]", "[1036,\"STRING_ARRAY\",[\"\"]]"};
    Pkg direct{"direct", "1", "1", {opt + "/real/bin/tool"}};
    direct.extra = {"[1030,\"INT16\",[33261]]", "[1036,\"STRING_ARRAY\",[\"\"]]"};
    std::vector<Header> hs = makeHeaders({linker, viaLink, direct});

    zolts ts = zoltsCreate();
    std::vector<zolte> tes;
    for (Header h : hs)
        tes.push_back(zolteNew(ts, h, TR_ADDED, nullptr, nullptr));
    fingerPrintCache cache = fpCacheCreate(8);
    fpFileHash links = fpFileHashCreate(4, fpHashFunction, fpEqual, nullptr, nullptr);
    fpFileHash files = fpFileHashCreate(8, fpHashFunction, fpEqual, nullptr, nullptr);
    // Fingerprints have to exist for each element before the link is entered and before other
    // files are resolved again.
    for (zolte te : tes) {
        ASSERT_NE(zolteFI(te), nullptr);
        ASSERT_EQ(zolfiFpLookup(zolteFI(te), cache), 0);
    }
    // Just the link goes into this table. The loop after it starts at 1 for the same reason:
    // element 0 is the package that brings the link.
    fpFileHashAddEntry(links, zolfiFingerprint(zolteFI(tes[0]), 0), fpFileRecord{tes[0], 0});
    for (size_t i = 1; i < tes.size(); i++)
        fpLookupSubdir(links, files, cache, tes[i], 0);

    const fpFileRecord *recs = nullptr;
    int count = 0;
    ASSERT_EQ(fpFileHashGetEntry(files, zolfiFingerprint(zolteFI(tes[2]), 0), &recs, &count, nullptr), 1);
    EXPECT_EQ(count, 2); // the same file, spelt through the link and directly
    // Only opt exists on disk, so the part below it was link/bin at first and became real/bin by
    // following the packaged link. The stored fingerprint itself is changed, not just the table.
    EXPECT_STREQ(zolfiFingerprint(zolteFI(tes[1]), 0)->subDir, "real/bin");

    // The records in the tables point to the elements, so the tables go first.
    fpFileHashFree(files);
    fpFileHashFree(links);
    for (zolte te : tes)
        zolteFree(te);
    fpCacheFree(cache);
    zoltsFree(ts);
    for (Header h : hs)
        headerFree(h);
}

TEST_F(FpSubdir, ALoopOfLinksEnds) {
    std::string opt = root + "/opt";
    ASSERT_EQ(run("mkdir -p '" + opt + "'"), "");
    Pkg loop{"loop", "1", "1", {opt + "/a", opt + "/b"}};
    // Link a points to b and b points back to a, so opt/a/x leads to opt/b/x, then to opt/a/x
    // again, without end.
    loop.extra = {"[1030,\"INT16\",[41471,41471]]", "[1036,\"STRING_ARRAY\",[\"b\",\"a\"]]"};
    Pkg inside{"inside", "1", "1", {opt + "/a/x"}};
    inside.extra = {"[1030,\"INT16\",[33261]]", "[1036,\"STRING_ARRAY\",[\"\"]]"};
    std::vector<Header> hs = makeHeaders({loop, inside});
    zolts ts = zoltsCreate();
    zolte a = zolteNew(ts, hs[0], TR_ADDED, nullptr, nullptr);
    zolte b = zolteNew(ts, hs[1], TR_ADDED, nullptr, nullptr);
    fingerPrintCache cache = fpCacheCreate(8);
    zolfiFpLookup(zolteFI(a), cache);
    zolfiFpLookup(zolteFI(b), cache);
    fpFileHash links = fpFileHashCreate(4, fpHashFunction, fpEqual, nullptr, nullptr);
    fpFileHash files = fpFileHashCreate(4, fpHashFunction, fpEqual, nullptr, nullptr);
    // Both links must be known, as with one of them missing the chain would stop by itself after a
    // single step.
    for (int i = 0; i < 2; i++)
        fpFileHashAddEntry(links, zolfiFingerprint(zolteFI(a), i), fpFileRecord{a, i});
    fpLookupSubdir(links, files, cache, b, 0);
    const fpFileRecord *recs = nullptr;
    int count = 0;
    // The look-up gave up on the loop but still entered the file, and entered it once.
    EXPECT_EQ(fpFileHashGetEntry(files, zolfiFingerprint(zolteFI(b), 0), &recs, &count, nullptr), 1);
    EXPECT_EQ(count, 1);
    fpFileHashFree(files);
    fpFileHashFree(links);
    zolteFree(a);
    zolteFree(b);
    fpCacheFree(cache);
    zoltsFree(ts);
    for (Header h : hs)
        headerFree(h);
}

} // namespace
