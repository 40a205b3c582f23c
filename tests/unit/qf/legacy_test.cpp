// File-list conversion between the old and the compressed form, the
// retrofit of old-layout headers, and the name-version field helpers.
#include <gtest/gtest.h>

#include "lib/hdrutil.h"
#include "qf_helpers.h"

using namespace qftest;

namespace {

// Every element of a stored tag (no virtual tags), joined by "|".
std::string stored(Header h, zolTagVal tag) {
    zoltd td = zoltdNew();
    std::string r;
    // A tag the header does not hold gives "(absent)", which keeps it apart from a stored tag
    // whose one element is the empty string: that gives "".
    if (!headerGet(h, tag, td, HEADERGET_DEFAULT)) {
        r = "(absent)";
    } else {
        zoltdInit(td);
        for (bool first = true; zoltdNext(td) >= 0; first = false) {
            char *s = zoltdFormat(td, 0, nullptr);
            r += (first ? "" : "|") + std::string(s);
            zolFree(s);
        }
    }
    zoltdFreeData(td);
    zoltdFree(td);
    return r;
}

TEST(LegacyConversion, ExpandFileList) {
    HeaderPtr h(headerNew());
    putStrings(h.get(), ZOLTAG_BASENAMES, {"x", "y"});
    putStrings(h.get(), ZOLTAG_DIRNAMES, {"/usr/bin/"});
    putU32(h.get(), ZOLTAG_DIRINDEXES, {0, 0});
    EXPECT_EQ(headerConvertLegacy(h.get(), HEADERCONV_EXPANDFILELIST), 1);
    EXPECT_EQ(stored(h.get(), ZOLTAG_OLDFILENAMES), "/usr/bin/x|/usr/bin/y");
    EXPECT_EQ(stored(h.get(), ZOLTAG_BASENAMES), "(absent)");
    EXPECT_EQ(stored(h.get(), ZOLTAG_DIRNAMES), "(absent)");
    EXPECT_EQ(stored(h.get(), ZOLTAG_DIRINDEXES), "(absent)");

    // No files: nothing changes.
    HeaderPtr empty(headerNew());
    putStr(empty.get(), ZOLTAG_NAME, "n");
    EXPECT_EQ(headerConvertLegacy(empty.get(), HEADERCONV_EXPANDFILELIST), 1);
    EXPECT_EQ(stored(empty.get(), ZOLTAG_OLDFILENAMES), "(absent)");

    // Mode 3 and a null header are turned down with 0, while the header without files above gave
    // 1: having nothing to convert counts as success.
    EXPECT_EQ(headerConvertLegacy(h.get(), 3), 0);
    EXPECT_EQ(headerConvertLegacy(nullptr, 0), 0);
}

// Each path is split after its last slash, and neighbours in one directory share its entry:
// "/etc/a" and "/etc/b" both get index 0 and "/usr/c" gets 1. The expected texts are joined as
// stored() does it, so "" is one empty element and "|" is two, as for the base names of "/" and
// "/bin/".
TEST(LegacyConversion, CompressFileList) {
    struct Case {
        std::vector<std::string> old;
        const char *dirs, *indexes, *bases;
    } cases[] = {
        {{"/etc/a", "/etc/b", "/usr/c"}, "/etc/|/usr/", "0|0|1", "a|b|c"},
        {{"foo.spec", "foo.tar"}, "", "0|0", "foo.spec|foo.tar"},
        {{"/", "/bin/"}, "/|/bin/", "0|1", "|"},
        // A name without "/" among absolute ones has no directory part.
        {{"/a/x", "y"}, "/a/|", "0|1", "x|y"},
    };
    for (const Case &c : cases) {
        HeaderPtr h(headerNew());
        putStrings(h.get(), ZOLTAG_OLDFILENAMES, c.old);
        EXPECT_EQ(headerConvertLegacy(h.get(), HEADERCONV_COMPRESSFILELIST), 1);
        EXPECT_EQ(stored(h.get(), ZOLTAG_DIRNAMES), c.dirs) << c.old[0];
        EXPECT_EQ(stored(h.get(), ZOLTAG_DIRINDEXES), c.indexes) << c.old[0];
        EXPECT_EQ(stored(h.get(), ZOLTAG_BASENAMES), c.bases) << c.old[0];
        EXPECT_EQ(stored(h.get(), ZOLTAG_OLDFILENAMES), "(absent)");
    }

    // With directory names already there only the old list goes.
    HeaderPtr h(headerNew());
    putStrings(h.get(), ZOLTAG_OLDFILENAMES, {"/x"});
    putStrings(h.get(), ZOLTAG_DIRNAMES, {"/"});
    headerConvertLegacy(h.get(), HEADERCONV_COMPRESSFILELIST);
    EXPECT_EQ(stored(h.get(), ZOLTAG_OLDFILENAMES), "(absent)");
    EXPECT_EQ(stored(h.get(), ZOLTAG_BASENAMES), "(absent)");
}

// A file list whose other form would not fit in a header entry (more than
// HEADER_MAX_DL bytes) stays as it is: the conversion never deletes one
// form without having put the other.
TEST(LegacyConversion, ListsTooLargeToConvertAreKept) {
    // 17000 paths of 1002 bytes under one long directory: 17 MB expanded.
    const uint32_t files = 17000;
    // 1 + 999 + 1 = 1001 bytes, so 17000 joined paths of 1002 bytes take 17034000 even without
    // terminators. The compressed form stays small: the directory is stored once, and a file adds
    // a two-byte name and a four-byte index.
    std::string dir = "/" + std::string(999, 'd') + "/";
    std::vector<const char *> bases(files, "f");
    std::vector<uint32_t> indexes(files, 0);
    const char *dirs[] = {dir.c_str()};
    HeaderPtr h(headerNew());
    ASSERT_TRUE(headerPutStringArray(h.get(), ZOLTAG_BASENAMES, bases.data(), files));
    ASSERT_TRUE(headerPutStringArray(h.get(), ZOLTAG_DIRNAMES, dirs, 1));
    ASSERT_TRUE(headerPutUint32(h.get(), ZOLTAG_DIRINDEXES, indexes.data(), files));
    // The result is 1 although the list was left alone, so a caller has to look at the tags to
    // learn which form the header has.
    EXPECT_EQ(headerConvertLegacy(h.get(), HEADERCONV_EXPANDFILELIST), 1);
    EXPECT_FALSE(headerHasTag(h.get(), ZOLTAG_OLDFILENAMES));
    EXPECT_TRUE(headerHasTag(h.get(), ZOLTAG_BASENAMES));
    EXPECT_TRUE(headerHasTag(h.get(), ZOLTAG_DIRNAMES));
    EXPECT_TRUE(headerHasTag(h.get(), ZOLTAG_DIRINDEXES));

    // 4194304 names "/": their directory indexes alone would take 16 MB.
    const uint32_t names = (HEADER_MAX_DL + 1) / 4;
    std::vector<const char *> old(names, "/");
    HeaderPtr o(headerNew());
    ASSERT_TRUE(headerPutStringArray(o.get(), ZOLTAG_OLDFILENAMES, old.data(), names));
    EXPECT_EQ(headerConvertLegacy(o.get(), HEADERCONV_COMPRESSFILELIST), 1);
    EXPECT_TRUE(headerHasTag(o.get(), ZOLTAG_OLDFILENAMES));
    // The empty base names and the one directory "/" would fit by themselves, so these checks
    // catch a conversion that puts them first and leaves them behind when the indexes fail.
    EXPECT_FALSE(headerHasTag(o.get(), ZOLTAG_BASENAMES));
    EXPECT_FALSE(headerHasTag(o.get(), ZOLTAG_DIRNAMES));
    EXPECT_FALSE(headerHasTag(o.get(), ZOLTAG_DIRINDEXES));
}

// ZOLTAG_SOURCEZOL is what makes this count as a binary package; deleting it turns the header into
// a source one. There is no epoch, architecture, file list or provide, so each test adds what it
// needs.
HeaderPtr oldBinary() {
    HeaderPtr h(headerNew());
    putStr(h.get(), ZOLTAG_NAME, "foo");
    putStr(h.get(), ZOLTAG_VERSION, "1");
    putStr(h.get(), ZOLTAG_RELEASE, "2");
    putStr(h.get(), ZOLTAG_SOURCEZOL, "foo-1-2.src.zol");
    return h;
}

TEST(LegacyConversion, Retrofit) {
    HeaderPtr h = oldBinary();
    putStrings(h.get(), ZOLTAG_OLDFILENAMES, {"/bin/foo"});
    putStrings(h.get(), ZOLTAG_FILEUSERNAME, {"root"});
    // Both numeric tags are set, but names are given for the users alone, so 1031 is expected to
    // go and 1032 to stay.
    putU32(h.get(), 1031, {0});
    putU32(h.get(), 1032, {0});
    putStr(h.get(), 1056, "/usr//");
    EXPECT_EQ(headerConvertLegacy(h.get(), HEADERCONV_RETROFIT_V3), 1);
    EXPECT_EQ(stored(h.get(), 1031), "(absent)");
    EXPECT_EQ(stored(h.get(), 1032), "0"); // no group names: the numbers stay
    EXPECT_EQ(stored(h.get(), ZOLTAG_PREFIXES), "/usr");
    EXPECT_EQ(stored(h.get(), ZOLTAG_BASENAMES), "foo");
    EXPECT_EQ(stored(h.get(), ZOLTAG_PROVIDENAME), "foo");
    // The self-provide joins version "1" and release "2" to "1-2". Its flag value 8 is the one
    // that the trigger tests see printed as an equals sign.
    EXPECT_EQ(stored(h.get(), ZOLTAG_PROVIDEVERSION), "1-2");
    EXPECT_EQ(stored(h.get(), ZOLTAG_PROVIDEFLAGS), "8");

    // Already providing itself: unchanged there.
    EXPECT_EQ(headerConvertLegacy(h.get(), HEADERCONV_RETROFIT_V3), 1);
    EXPECT_EQ(stored(h.get(), ZOLTAG_PROVIDENAME), "foo");

    // Provides without versions get empty ones, then the self-provide.
    h = oldBinary();
    putU32(h.get(), ZOLTAG_EPOCH, {3});
    // The provide arrays are parallel, so bar and baz first need an empty version and a flag of 0
    // each; without that padding, foo's "3:1-2" and 8 would line up with bar.
    putStrings(h.get(), ZOLTAG_PROVIDENAME, {"bar", "baz"});
    headerConvertLegacy(h.get(), HEADERCONV_RETROFIT_V3);
    EXPECT_EQ(stored(h.get(), ZOLTAG_PROVIDENAME), "bar|baz|foo");
    EXPECT_EQ(stored(h.get(), ZOLTAG_PROVIDEVERSION), "||3:1-2");
    EXPECT_EQ(stored(h.get(), ZOLTAG_PROVIDEFLAGS), "0|0|8");

    // A provide of another version does not count.
    h = oldBinary();
    putStrings(h.get(), ZOLTAG_PROVIDENAME, {"foo"});
    putStrings(h.get(), ZOLTAG_PROVIDEVERSION, {"1-1"});
    putU32(h.get(), ZOLTAG_PROVIDEFLAGS, {8});
    headerConvertLegacy(h.get(), HEADERCONV_RETROFIT_V3);
    EXPECT_EQ(stored(h.get(), ZOLTAG_PROVIDEVERSION), "1-1|1-2");

    // Source headers get no self-provide.
    h = oldBinary();
    headerDel(h.get(), ZOLTAG_SOURCEZOL);
    headerConvertLegacy(h.get(), HEADERCONV_RETROFIT_V3);
    EXPECT_EQ(stored(h.get(), ZOLTAG_PROVIDENAME), "(absent)");
}

TEST(HeaderUtilities, NamesAndFields) {
    HeaderPtr h = oldBinary();
    putU32(h.get(), ZOLTAG_EPOCH, {7});
    EXPECT_FALSE(headerIsSource(h.get()));
    const char *name = nullptr;
    char *s = headerGetNEVRAText(h.get(), &name);
    EXPECT_STREQ(s, "foo-7:1-2");
    EXPECT_STREQ(name, "foo");
    zolFree(s);
    s = headerGetEVRText(h.get(), nullptr);
    EXPECT_STREQ(s, "7:1-2");
    zolFree(s);
    s = headerGetNEVRText(h.get(), nullptr);
    EXPECT_STREQ(s, "foo-7:1-2");
    zolFree(s);

    // a starts out as a text, so the null check below proves that the call itself writes null for
    // a missing architecture, and still returns 0.
    const char *n, *v, *r, *a = "unset";
    const uint32_t *e = nullptr;
    EXPECT_EQ(headerGetNEVRAFields(h.get(), &n, &e, &v, &r, &a), 0);
    EXPECT_STREQ(n, "foo");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e, 7u);
    EXPECT_STREQ(v, "1");
    EXPECT_STREQ(r, "2");
    EXPECT_EQ(a, nullptr);
    headerDel(h.get(), ZOLTAG_EPOCH);
    EXPECT_EQ(headerGetNVRFields(h.get(), &n, &v, nullptr), 0);
    headerGetNEVRAFields(h.get(), nullptr, &e, nullptr, nullptr, nullptr);
    EXPECT_EQ(e, nullptr);

    putU32(h.get(), ZOLTAG_FILECOLORS, {2, 0x11});
    // 2 | 0x11 is 0x13, and the bit 0x10 is dropped, which leaves 3.
    EXPECT_EQ(headerGetColor(h.get()), 3u);
    headerDel(h.get(), ZOLTAG_SOURCEZOL);
    EXPECT_TRUE(headerIsSource(h.get()));
}

} // namespace
