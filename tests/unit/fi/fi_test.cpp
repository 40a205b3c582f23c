// File-info sets built from headers that the Python blob writer made:
// every accessor, the cursor, digests, hard links, the string caches,
// malformed file lists, comparison and the archive path list.
#include <gtest/gtest.h>

#include <cstring>

#include "core/zolmem.h"
#include "fi_helpers.h"

using namespace fitest;

namespace {

// Builds file-info sets from described headers and checks what the accessors return for sound,
// missing, out-of-range and damaged data. Most tests start from the same three-file package and
// change single tags of it. Accessors with a file number leave the cursor out of it, while the
// others read the current file, so a test must place the cursor with zolfiSetIndex or zolfiNext
// first. The set is used after the local header handle is gone, so what it returns must not depend
// on that handle.
FiPtr makeSet(const Desc &d, zolfiFlags flags = ZOLFI_NONE) {
    qftest::HeaderPtr h = d.header();
    EXPECT_TRUE(h) << d.json();
    return FiPtr(zolfiNew(nullptr, h.get(), ZOLTAG_BASENAMES, flags));
}

// Leaves the cursor of fi at n, which later calls in the same test will see. The text is allocated
// for the caller, so it is copied before zolFree releases it.
std::string digestHex(zolfi fi, int n) {
    zolfiSetIndex(fi, n);
    char *hex = zolfiFDigestHex(fi, nullptr);
    std::string r = hex ? hex : "(null)";
    zolFree(hex);
    return r;
}

TEST(FileInfo, EveryAccessorByNumber) {
    FiPtr fi = makeSet(fullPackage());
    ASSERT_TRUE(fi);
    zolfi f = fi.get();
    EXPECT_EQ(zolfiFC(f), 3);
    EXPECT_EQ(zolfiDC(f), 2);
    EXPECT_STREQ(zolfiBNIndex(f, 2), "c.conf");
    EXPECT_STREQ(zolfiDNIndex(f, 1), "/usr/bin/");
    EXPECT_EQ(zolfiDIIndex(f, 0), 1);
    EXPECT_STREQ(zolfiFNIndex(f, 2), "/etc/c.conf");
    EXPECT_EQ(zolfiFFlagsIndex(f, 1), (zolfileAttrs)ZOLFILE_GHOST);
    EXPECT_EQ(zolfiVFlagsIndex(f, 0), 0xffffffffu);
    EXPECT_EQ(zolfiFModeIndex(f, 1), 0120777);
    EXPECT_EQ(zolfiFStateIndex(f, 2), ZOLFILE_STATE_NOTINSTALLED);
    EXPECT_STREQ(zolfiFLinkIndex(f, 1), "a");
    EXPECT_STREQ(zolfiFLinkIndex(f, 0), "");
    // The largest 32-bit size must come back unsigned and not as -1.
    EXPECT_EQ(zolfiFSizeIndex(f, 1), 4294967295u);
    EXPECT_EQ(zolfiFRdevIndex(f, 0), 0);
    EXPECT_EQ(zolfiFInodeIndex(f, 2), 7u);
    EXPECT_EQ(zolfiFMtimeIndex(f, 2), 3000u);
    EXPECT_STREQ(zolfiFUserIndex(f, 1), "bin");
    EXPECT_STREQ(zolfiFGroupIndex(f, 1), "adm");
    // Users and groups share one cache: one text for one name.
    EXPECT_EQ(zolfiFUserIndex(f, 2), zolfiFGroupIndex(f, 1));
    EXPECT_STREQ(zolfiFLangsIndex(f, 1), "de");
    // Class numbers are looked up in the dictionary: file 0 has number 1, which is "ELF 32-bit",
    // and file 2 has number 0, which is the empty entry.
    EXPECT_STREQ(zolfiFClassIndex(f, 0), "ELF 32-bit");
    EXPECT_STREQ(zolfiFClassIndex(f, 2), "");
    EXPECT_EQ(zolfiFColorIndex(f, 1), 2u); // low 4 bits only
    // The colour of the set combines those of its files: 1 | 2 | 0 is 3.
    EXPECT_EQ(zolfiColor(f), 3u);
    EXPECT_STREQ(zolfiFCapsIndex(f, 1), "cap_net_raw=ep");
    // The value does not fit in 32 bits, so this also shows that the 64-bit tag is read at full
    // width.
    EXPECT_EQ(zolfiArchiveSize(f), 5000000000ull);
    EXPECT_EQ(zolfiGetFlags(f) & ZOLFI_NOARCHIVESIZE, 0u);
    EXPECT_EQ(zolfiGetFlags(f) & ZOLFI_ISSOURCE, 0u);

    const uint32_t *dict = nullptr;
    // File 1 has start 1 and length 2, so its run covers entries 1 and 2 of the dictionary and
    // dict points at entry 1.
    EXPECT_EQ(zolfiFDependsIndex(f, 1, &dict), 2);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict[0], ('R' << 24) | 1u);
    // A run that passes the dictionary's end gives nothing.
    EXPECT_EQ(zolfiFDependsIndex(f, 2, &dict), 0);
    // dict still held the pointer from the call for file 1, so the accessor has to clear it and
    // not just return 0.
    EXPECT_EQ(dict, nullptr);

    // Files 0 and 2 share inode 7 and device 0.
    EXPECT_EQ(zolfiFNlinkIndex(f, 0), 2u);
    EXPECT_EQ(zolfiFNlinkIndex(f, 1), 1u);
    EXPECT_EQ(zolfiFNlinkIndex(f, 2), 2u);
}

TEST(FileInfo, OutOfRangeAndMissingValues) {
    FiPtr fi = makeSet(fullPackage());
    zolfi f = fi.get();
    // One value below the range, the first one past it and one far beyond. Numbers default to 0,
    // texts to null, the directory index to -1 and the state to missing.
    for (int n : {-1, 3, 1 << 30}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(zolfiBNIndex(f, n), nullptr);
        EXPECT_EQ(zolfiDIIndex(f, n), -1);
        EXPECT_EQ(zolfiFFlagsIndex(f, n), 0u);
        EXPECT_EQ(zolfiFModeIndex(f, n), 0);
        EXPECT_EQ(zolfiFStateIndex(f, n), ZOLFILE_STATE_MISSING);
        EXPECT_EQ(zolfiFLinkIndex(f, n), nullptr);
        EXPECT_EQ(zolfiFUserIndex(f, n), nullptr);
        EXPECT_EQ(zolfiFClassIndex(f, n), nullptr);
        EXPECT_EQ(zolfiFCapsIndex(f, n), nullptr);
        EXPECT_EQ(zolfiFNlinkIndex(f, n), 0u);
        EXPECT_EQ(zolfiFDigestIndex(f, n, nullptr, nullptr), nullptr);
    }
    // Directories have their own count: 2 is a valid file number here but already past the two
    // directories.
    EXPECT_EQ(zolfiDNIndex(f, 2), nullptr);
    // An out-of-range path is "" and the buffer keeps the last path.
    const char *p = zolfiFNIndex(f, 0);
    EXPECT_STREQ(zolfiFNIndex(f, 7), "");
    EXPECT_STREQ(p, "/usr/bin/a");

    // A NULL set.
    EXPECT_EQ(zolfiFC(nullptr), 0);
    EXPECT_EQ(zolfiNext(nullptr), -1);
    EXPECT_STREQ(zolfiFN(nullptr), "");
    EXPECT_EQ(zolfiFState(nullptr), ZOLFILE_STATE_MISSING);

    // Skipped tags read as missing; without capabilities the text is "".
    FiPtr bare = makeSet(fullPackage(), ZOLFI_ERASE_SKIPS | ZOLFI_NOFILECAPS | ZOLFI_NOFILESTATES |
                                            ZOLFI_NOFILEDIGESTS | ZOLFI_NOFILEUSER);
    ASSERT_TRUE(bare);
    EXPECT_EQ(zolfiFMtimeIndex(bare.get(), 2), 0u);
    EXPECT_EQ(zolfiFInodeIndex(bare.get(), 2), 0u);
    // With the inodes skipped the link count is 0, not 1, so a caller can tell an unknown count
    // from a file without further links.
    EXPECT_EQ(zolfiFNlinkIndex(bare.get(), 0), 0u);
    EXPECT_EQ(zolfiFClassIndex(bare.get(), 0), nullptr);
    EXPECT_EQ(zolfiFLangsIndex(bare.get(), 1), nullptr);
    EXPECT_EQ(zolfiVFlagsIndex(bare.get(), 0), 0u);
    // Unlike the other skipped texts, which read as null, capabilities become an empty text for a
    // valid file number.
    EXPECT_STREQ(zolfiFCapsIndex(bare.get(), 1), "");
    EXPECT_EQ(zolfiFStateIndex(bare.get(), 0), ZOLFILE_STATE_MISSING);
    EXPECT_EQ(zolfiFDigestIndex(bare.get(), 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(zolfiFUserIndex(bare.get(), 0), nullptr);
    // Users and groups share a cache but are skipped separately, so leaving out the users must not
    // lose the groups.
    EXPECT_STREQ(zolfiFGroupIndex(bare.get(), 0), "root");
}

TEST(FileInfo, Digests) {
    FiPtr fi = makeSet(fullPackage());
    zolfi f = fi.get();
    EXPECT_EQ(zolfiDigestAlgo(f), PGPHASHALGO_MD5);
    // The header text mixes upper and lower case. It is stored as bytes, so the output is in lower
    // case throughout.
    EXPECT_EQ(digestHex(f, 0), "0123456789abcdef0123456789abcdef");
    // "" is a zero digest; an odd text ends with a half byte.
    EXPECT_EQ(digestHex(f, 1), std::string(32, '0'));
    // Three digits give the bytes ab and c0, and the other 14 bytes stay zero, which prints as abc
    // followed by 29 zeros.
    EXPECT_EQ(digestHex(f, 2), "abc" + std::string(29, '0'));
    pgpHashAlgo algo = 0;
    size_t len = 0;
    zolfiSetIndex(f, 0);
    const unsigned char *d = zolfiFDigest(f, &algo, &len);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(algo, PGPHASHALGO_MD5);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(d[0], 0x01);
    // For an MD5 set both accessors return the same pointer, not a second copy of the digest.
    EXPECT_EQ(zolfiFMD5(f), d);

    // A stated algorithm the digest layer knows is used; an unknown one
    // falls back to MD5.
    Desc sha = fullPackage();
    sha.nums(ZOLTAG_FILEDIGESTALGO, "INT32", {PGPHASHALGO_SHA256});
    // A SHA-256 digest has 32 bytes, so 64 digits fill it. The same text would be too long for an
    // MD5 set and would get the list refused.
    sha.strs(ZOLTAG_FILEDIGESTS, {std::string(64, 'f'), "", "00"});
    FiPtr s = makeSet(sha);
    ASSERT_TRUE(s);
    EXPECT_EQ(zolfiDigestAlgo(s.get()), PGPHASHALGO_SHA256);
    EXPECT_EQ(digestHex(s.get(), 0), std::string(64, 'f'));
    // The MD5 accessor gives null for another algorithm, so callers cannot take the longer digest
    // for an MD5 one.
    EXPECT_EQ(zolfiFMD5(s.get()), nullptr);
    Desc odd = fullPackage();
    odd.nums(ZOLTAG_FILEDIGESTALGO, "INT32", {99});
    FiPtr o = makeSet(odd);
    ASSERT_TRUE(o);
    EXPECT_EQ(zolfiDigestAlgo(o.get()), PGPHASHALGO_MD5);
}

TEST(FileInfo, Cursor) {
    FiPtr fi = makeSet(fullPackage());
    zolfi f = fi.get();
    EXPECT_EQ(zolfiIndex(f), -1);
    std::string walk;
    // zolfiInit places the cursor before the given file, so the first zolfiNext returns that file
    // and a loop does not miss it.
    zolfiInit(f, 0);
    while (zolfiNext(f) >= 0)
        walk += std::string(zolfiFN(f)) + "|" + zolfiDN(f) + ";";
    EXPECT_EQ(walk, "/usr/bin/a|/usr/bin/;/usr/bin/b|/usr/bin/;/etc/c.conf|/etc/;");
    EXPECT_EQ(zolfiIndex(f), -1);

    zolfiInit(f, 2);
    EXPECT_EQ(zolfiNext(f), 2);
    EXPECT_EQ(zolfiDX(f), 0);
    // Starting at the last file leaves one step; the next one reports the end with -1.
    EXPECT_EQ(zolfiNext(f), -1);

    EXPECT_EQ(zolfiSetIndex(f, 1), -1); // the old index
    EXPECT_EQ(zolfiDX(f), 1);
    // A number out of range leaves the cursor at 1. The return value alone does not tell this from
    // success, since the valid call above also returned -1, as the index before it.
    EXPECT_EQ(zolfiSetIndex(f, 9), -1);
    EXPECT_EQ(zolfiIndex(f), 1);
    EXPECT_STREQ(zolfiBN(f), "b");

    std::string dirs;
    zolfiInitD(f, 0);
    // During a directory walk zolfiDN follows the directory cursor. The order is that of the
    // stored list, /etc/ first, and not the order in which the files use the directories.
    while (zolfiNextD(f) >= 0)
        dirs += zolfiDN(f);
    EXPECT_EQ(dirs, "/etc//usr/bin/");

    zolfiSetIndex(f, 2);
    EXPECT_EQ(zolfiFReplacedSize(f), 0u);
    // The returned array has an entry per file, indexed by file number, so the value set for file
    // 2 is found at sizes[2].
    const uint32_t *sizes = zolfiSetReplacedSize(f, 77);
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(sizes[2], 77u);
    EXPECT_EQ(zolfiFReplacedSize(f), 77u);
    zolfiInit(f, 0); // before the first file: outside the range
    EXPECT_EQ(zolfiSetReplacedSize(f, 1), nullptr);
}

TEST(FileInfo, NoFiles) {
    Desc d;
    d.str(ZOLTAG_NAME, "empty");
    // A header without base names gives a valid empty set, while base names without their
    // directory tags are refused as malformed.
    FiPtr fi = makeSet(d);
    ASSERT_TRUE(fi);
    EXPECT_EQ(zolfiFC(fi.get()), 0);
    zolfiInit(fi.get(), 0);
    EXPECT_EQ(zolfiNext(fi.get()), -1);
    // Stepping again after the end must stay at -1 and not start over.
    EXPECT_EQ(zolfiNext(fi.get()), -1);
    EXPECT_EQ(zolfiColor(fi.get()), 0u);
    // No archive size; a header without a source name is a source
    // package's.
    EXPECT_NE(zolfiGetFlags(fi.get()) & ZOLFI_NOARCHIVESIZE, 0u);
    EXPECT_NE(zolfiGetFlags(fi.get()) & ZOLFI_ISSOURCE, 0u);
    EXPECT_EQ(zolfiMapFlags(fi.get()), 0x11fu);
}

TEST(FileInfo, MapFlags) {
    FiPtr bin = makeSet(fullPackage());
    // The three results here all contain 0xf. The binary package adds 0x200 when the archive size
    // is known and 0x100 when it is not; without the source name the result is 0xf alone.
    EXPECT_EQ(zolfiMapFlags(bin.get()), 0x20fu);
    Desc noSize = fullPackage();
    noSize.drop(ZOLTAG_LONGARCHIVESIZE);
    FiPtr b2 = makeSet(noSize);
    EXPECT_EQ(zolfiMapFlags(b2.get()), 0x10fu);
    Desc src = fullPackage();
    src.drop(ZOLTAG_SOURCEZOL);
    FiPtr s = makeSet(src);
    EXPECT_EQ(zolfiMapFlags(s.get()), 0xfu);
}

// Each fault of a crafted header makes the whole file list refused.
TEST(FileInfo, MalformedListsRefused) {
    struct Case {
        const char *what;
        Desc desc;
    };
    std::vector<Case> cases;
    // Applies one change to a fresh complete package, so a refusal can come from that change and
    // not from an earlier case.
    auto add = [&](const char *what, auto change) {
        Desc d = fullPackage();
        change(d);
        cases.push_back({what, d});
    };
    add("sizes short", [](Desc &d) { d.nums(ZOLTAG_FILESIZES, "INT32", {1, 2}); });
    add("modes long", [](Desc &d) { d.nums(ZOLTAG_FILEMODES, "INT16", {1, 2, 3, 4}); });
    // The count of three is right here, so the type check alone has to refuse it.
    add("modes of the wrong type", [](Desc &d) { d.nums(ZOLTAG_FILEMODES, "INT32", {1, 2, 3}); });
    add("user names short", [](Desc &d) { d.strs(ZOLTAG_FILEUSERNAME, {"root"}); });
    add("link targets long", [](Desc &d) { d.strs(ZOLTAG_FILELINKTOS, {"", "", "", ""}); });
    add("states short", [](Desc &d) { d.nums(ZOLTAG_FILESTATES, "CHAR", {0}); });
    add("colours short", [](Desc &d) { d.nums(ZOLTAG_FILECOLORS, "INT32", {0, 0}); });
    add("digests short", [](Desc &d) { d.strs(ZOLTAG_FILEDIGESTS, {"", ""}); });
    // The package has two directories, so 2 is the first index that is too high.
    add("directory index too high", [](Desc &d) { d.nums(ZOLTAG_DIRINDEXES, "INT32", {0, 2, 0}); });
    // Read as a signed 32-bit number this is -1, which a check against the upper bound alone would
    // let through.
    add("directory index negative", [](Desc &d) { d.nums(ZOLTAG_DIRINDEXES, "INT32", {0, 0xffffffffLL, 0}); });
    add("directory indexes short", [](Desc &d) { d.nums(ZOLTAG_DIRINDEXES, "INT32", {0, 0}); });
    add("no directory names", [](Desc &d) { d.drop(ZOLTAG_DIRNAMES); });
    add("no directory indexes", [](Desc &d) { d.drop(ZOLTAG_DIRINDEXES); });
    add("digest text too long", [](Desc &d) {
        // An MD5 digest takes 32 digits, so 34 would run past its 16 bytes. Shorter texts are
        // padded and not refused.
        d.strs(ZOLTAG_FILEDIGESTS, {"", std::string(34, 'a'), ""});
    });
    add("class index too high", [](Desc &d) { d.nums(ZOLTAG_FILECLASS, "INT32", {0, 3, 0}); });
    add("class index negative", [](Desc &d) { d.nums(ZOLTAG_FILECLASS, "INT32", {0, 0xffffffffLL, 0}); });
    // The class numbers stay in the header while the list they point into is gone, so none of them
    // can be valid.
    add("class index without dictionary", [](Desc &d) { d.drop(ZOLTAG_CLASSDICT); });
    add("dependency starts short", [](Desc &d) { d.nums(ZOLTAG_FILEDEPENDSX, "INT32", {0}); });
    add("base names not strings", [](Desc &d) { d.nums(ZOLTAG_BASENAMES, "INT32", {1, 2, 3}); });

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qftest::HeaderPtr h = c.desc.header();
        // The damaged header itself still loads. The fault shows only when the tags are compared
        // with one another.
        ASSERT_TRUE(h);
        EXPECT_EQ(zolfiNew(nullptr, h.get(), ZOLTAG_BASENAMES, ZOLFI_NONE), nullptr);
        // The header check must agree with zolfiNew, since it reports the same fault without
        // handing out a set.
        EXPECT_EQ(zolfiHeaderCheck(h.get()), 0);
    }
    qftest::HeaderPtr good = fullPackage().header();
    EXPECT_EQ(zolfiHeaderCheck(good.get()), 1);

    // A tag that the flags skip is neither read nor checked by the set;
    // the header check still finds it.
    Desc badClass = fullPackage();
    badClass.nums(ZOLTAG_FILECLASS, "INT32", {0, 9, 0});
    qftest::HeaderPtr h = badClass.header();
    FiPtr fi(zolfiNew(nullptr, h.get(), ZOLTAG_BASENAMES, ZOLFI_INSTALL_SKIPS));
    EXPECT_TRUE(fi);
    EXPECT_EQ(zolfiHeaderCheck(h.get()), 0);
    EXPECT_EQ(zolfiNew(nullptr, h.get(), ZOLTAG_FILEUSERNAME, ZOLFI_NONE), nullptr);
    EXPECT_EQ(zolfiNew(nullptr, nullptr, ZOLTAG_BASENAMES, ZOLFI_NONE), nullptr);
}

TEST(FileInfo, ReferencesAndTraces) {
    qftest::HeaderPtr h = fullPackage().header();
    // Tracing is switched on before the set is created so that its first reference is traced too.
    // It is switched off again before the text is compared, so later tests stay quiet.
    _zolfi_debug = -1;
    testing::internal::CaptureStderr();
    zolfi fi = zolfiNew(nullptr, h.get(), ZOLTAG_BASENAMES, ZOLFI_KEEPHEADER);
    EXPECT_EQ(zolfiHeader(fi), h.get());
    EXPECT_EQ(zolfiLink(fi, "test"), fi);
    // Both calls return null, although the first only drops the reference added by zolfiLink and
    // the second releases the set.
    EXPECT_EQ(zolfiFree(fi), nullptr);
    EXPECT_EQ(zolfiFree(fi), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    _zolfi_debug = 0;
    char p[32];
    snprintf(p, sizeof(p), "%p", (void *)fi);
    std::string s(p);
    // A new reference prints the count after it is added, 1 and then 2; a release prints the count
    // before it drops, 2 and then 1. [3] is the number of files. The address changes from run to
    // run, so the expected text is put together from it.
    EXPECT_EQ(err, "--> fi " + s + " ++ 1 zolfiNew\n*** fi " + s + "\t[3]\n--> fi " + s + " ++ 2 test\n" +
                       "--> fi " + s + " -- 2 zolfiFree\n*** fi " + s + "\t[3]\n--> fi " + s +
                       " -- 1 zolfiFree\n");
}

TEST(FileInfo, Compare) {
    Desc d = fullPackage();
    FiPtr a = makeSet(d), b = makeSet(d);
    // zolfiCompare looks at the current file of both sets, so both cursors are placed before each
    // comparison.
    auto cmp = [&](int ia, int ib) {
        zolfiSetIndex(a.get(), ia);
        zolfiSetIndex(b.get(), ib);
        return zolfiCompare(a.get(), b.get());
    };
    EXPECT_EQ(cmp(0, 0), 0);  // the same digest
    EXPECT_NE(cmp(0, 2), 0);  // regular files of different digests
    EXPECT_EQ(cmp(1, 1), 0);  // ghosts
    EXPECT_EQ(cmp(1, 0), 0);  // a ghost against anything
    Desc e = fullPackage();
    // File 1 is a ghost in the complete package, and ghosts compare equal to anything. Clearing
    // the flags lets the comparison reach the file types and link targets.
    e.nums(ZOLTAG_FILEFLAGS, "INT32", {0, 0, 0});
    e.strs(ZOLTAG_FILELINKTOS, {"", "b", ""});
    FiPtr c = makeSet(e), c2 = makeSet(e);
    zolfiSetIndex(c.get(), 1);
    zolfiSetIndex(a.get(), 0);
    EXPECT_EQ(zolfiCompare(a.get(), c.get()), 1); // file against link
    zolfiSetIndex(c2.get(), 1);
    EXPECT_EQ(zolfiCompare(c.get(), c2.get()), 0);
    Desc l = e;
    l.strs(ZOLTAG_FILELINKTOS, {"", "c", ""});
    FiPtr c3 = makeSet(l);
    zolfiSetIndex(c3.get(), 1);
    // Links are ordered by their targets: "b" sorts before "c", so the result is negative.
    EXPECT_LT(zolfiCompare(c.get(), c3.get()), 0);
    // A set without digests differs from one with them.
    FiPtr nd = makeSet(d, ZOLFI_NOFILEDIGESTS);
    zolfiSetIndex(nd.get(), 0);
    zolfiSetIndex(b.get(), 0);
    EXPECT_EQ(zolfiCompare(nd.get(), b.get()), 1);
    // Swapping the arguments turns the sign round, as an ordering needs.
    EXPECT_EQ(zolfiCompare(b.get(), nd.get()), -1);
}

TEST(FileInfo, ArchivePaths) {
    Desc d = fullPackage();
    qftest::HeaderPtr h = d.header();
    FiPtr fi(zolfiNew(nullptr, h.get(), ZOLTAG_BASENAMES, ZOLFI_NONE));
    zolfi f = fi.get();
    // Before a path list is built a lookup finds nothing, even for a file that the package has.
    EXPECT_EQ(zolfiFindArchivePath(f, "./etc/c.conf"), -1);
    ASSERT_EQ(zolfiBuildArchivePaths(f, h.get()), 0);
    EXPECT_EQ(zolfiArchivePathCount(f), 3);
    EXPECT_STREQ(zolfiArchivePath(f, 0), "/usr/bin/a");
    // A leading "./" or "/" does not count in a lookup, so the three spellings used here reach
    // files 2, 1 and 0 of the same list.
    EXPECT_EQ(zolfiFindArchivePath(f, "./etc/c.conf"), 2);
    EXPECT_EQ(zolfiFindArchivePath(f, "/usr/bin/b"), 1);
    EXPECT_EQ(zolfiFindArchivePath(f, "usr/bin/a"), 0);
    EXPECT_EQ(zolfiFindArchivePath(f, "./usr/bin/x"), -1);
    const char *mine[] = {"./x", "y", "/z"};
    // The list must have a path for each of the three files; two are refused, and the full list
    // then replaces the built one.
    EXPECT_EQ(zolfiSetArchivePaths(f, mine, 2), -1);
    EXPECT_EQ(zolfiSetArchivePaths(f, mine, 3), 0);
    EXPECT_EQ(zolfiFindArchivePath(f, "/x"), 0);
    EXPECT_EQ(zolfiFindArchivePath(f, "./z"), 2);
    EXPECT_EQ(zolfiStripLen(f), 0);
    EXPECT_EQ(zolfiSetStripLen(f, 4), 0);
    EXPECT_EQ(zolfiStripLen(f), 4);
}

TEST(FileInfo, TypesAndActions) {
    // The type comes from the top four bits of the mode, so 0040755 is a directory whatever its
    // permissions. Modes 0 and 0170000 match none of the known types and count as regular files.
    const struct {
        uint16_t mode;
        zolFileTypes type;
        const char *word;
    } rows[] = {
        {0010644, ZOLFILE_TYPE_FIFO, "fifo/pipe"},     {0020644, ZOLFILE_TYPE_CHARDEV, "char dev"},
        {0040755, ZOLFILE_TYPE_DIR, "directory"},      {0060644, ZOLFILE_TYPE_BLOCKDEV, "block dev"},
        {0100644, ZOLFILE_TYPE_REG, "file"},           {0120777, ZOLFILE_TYPE_LINK, "link"},
        {0140755, ZOLFILE_TYPE_SOCK, "sock"},          {0, ZOLFILE_TYPE_REG, "file"},
        {0170000, ZOLFILE_TYPE_REG, "file"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(zolfiWhatis(r.mode), r.type) << r.mode;
        EXPECT_STREQ(zolfiTypeString(zolfiWhatis(r.mode)), r.word);
    }
    // 3 is not the number of a known type, and the action numbers 12 and -1 below have no name
    // either; all of them must still give a fixed text.
    EXPECT_STREQ(zolfiTypeString(3), "unknown file type");
    EXPECT_STREQ(zolfiActionString(FA_SKIPNSTATE), "skipnstate");
    EXPECT_STREQ(zolfiActionString(FA_UNKNOWN), "unknown");
    EXPECT_STREQ(zolfiActionString(12), "???");
    EXPECT_STREQ(zolfiActionString(-1), "???");
}

TEST(FileInfo, FileClassTag) {
    qftest::HeaderPtr h = fullPackage().header();
    // The tag reads as the class name of each file and not as the stored numbers 1, 2, 0. The text
    // ends with a bar because the third file's class is the empty name.
    EXPECT_EQ(qftest::getText(h.get(), ZOLTAG_FILECLASS), "ELF 32-bit|symbolic link|");
    Desc bad = fullPackage();
    // The dictionary has three entries, so one bad index makes the whole value unavailable, not
    // just the entry of the second file.
    bad.nums(ZOLTAG_FILECLASS, "INT32", {0, 7, 0});
    qftest::HeaderPtr b = bad.header();
    EXPECT_EQ(qftest::getText(b.get(), ZOLTAG_FILECLASS), "(none)");
    Desc none;
    none.str(ZOLTAG_NAME, "x");
    qftest::HeaderPtr n = none.header();
    EXPECT_EQ(qftest::getText(n.get(), ZOLTAG_FILECLASS), "(none)");
}

} // namespace

namespace {

TEST(FileInfo, Fingerprints) {
    FiPtr a = makeSet(fullPackage()), b = makeSet(fullPackage());
    // A set has no fingerprints until zolfiFpLookup has filled them in.
    EXPECT_EQ(zolfiFingerprint(a.get(), 0), nullptr);
    fingerPrintCache fpc = fpCacheCreate(16);
    ASSERT_EQ(zolfiFpLookup(a.get(), fpc), 0);
    // Both sets go through the same cache, so equal paths in different packages can be matched
    // below.
    ASSERT_EQ(zolfiFpLookup(b.get(), fpc), 0);
    EXPECT_EQ(zolfiFpLookup(nullptr, fpc), -1);
    EXPECT_EQ(zolfiFpLookup(a.get(), nullptr), -1);
    fingerPrint *a0 = zolfiFingerprint(a.get(), 0), *a1 = zolfiFingerprint(a.get(), 1);
    ASSERT_TRUE(a0 && a1);
    EXPECT_STREQ(a0->baseName, "a");
    // The pointers themselves are compared: files a and b are both in /usr/bin/ and share one
    // directory entry.
    EXPECT_EQ(a0->entry, a1->entry); // one directory
    // fpEqual returns 0 for a match, in the manner of strcmp, so it must not be used as a truth
    // value.
    EXPECT_EQ(fpEqual(a0, zolfiFingerprint(b.get(), 0)), 0);
    EXPECT_NE(fpEqual(a0, a1), 0);
    EXPECT_EQ(zolfiFingerprint(a.get(), 3), nullptr);
    fpCacheFree(fpc);
}

} // namespace
