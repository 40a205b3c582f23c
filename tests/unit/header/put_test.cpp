// Building and changing headers: typed puts against the tag table, appends,
// modify and delete, get flags, translated strings, iteration, copies and
// reloads. Exports are compared with blobs of the independent Python writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blobtool.h"
#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/header_internal.h"

namespace {

// Copies the values, so the result does not depend on the header. An absent tag gives an empty
// vector. The type is not checked: use it on INT32 entries only, as other data would be read with
// the wrong width.
std::vector<uint32_t> uint32s(Header h, zolTagVal tag) {
    zoltd_s td;
    std::vector<uint32_t> v;
    if (headerGet(h, tag, &td, HEADERGET_DEFAULT)) {
        for (uint32_t i = 0; i < td.count; i++)
            v.push_back(static_cast<uint32_t *>(td.data)[i]);
        zoltdFreeData(&td);
    }
    return v;
}

std::vector<std::string> strings(Header h, zolTagVal tag) {
    zoltd_s td;
    std::vector<std::string> v;
    if (headerGet(h, tag, &td, HEADERGET_DEFAULT)) {
        // zoltdInit puts the position before the first element, and zoltdNextString returns null
        // after the last, which ends the loop. The strings are copied before the data is freed.
        for (zoltdInit(&td); const char *s = zoltdNextString(&td);)
            v.emplace_back(s);
        zoltdFreeData(&td);
    }
    return v;
}

// The header built by putTyped, as the Python writer lays it out: records
// in tag order, data aligned.
const char *kTypedEntries = R"([
  [1000, "STRING", "bash"],
  [1012, "BIN", "deadbeef"],
  [1028, "INT32", [1, 4294967295]],
  [1029, "CHAR", [65, 66]],
  [1030, "INT16", [420, 493]],
  [1117, "STRING_ARRAY", ["a", "bb"]],
  [5008, "INT64", [1, 18446744073709551615]]
])";

// The checks are EXPECTs because an ASSERT needs a function that returns void. The caller owns the
// header.
Header putTyped() {
    Header h = headerNew();
    // Out of tag order on purpose: export sorts.
    const uint64_t longs[] = {1, UINT64_MAX};
    EXPECT_EQ(headerPutUint64(h, ZOLTAG_LONGFILESIZES, longs, 2), 1);
    const char *names[] = {"a", "bb"};
    EXPECT_EQ(headerPutStringArray(h, ZOLTAG_BASENAMES, names, 2), 1);
    EXPECT_EQ(headerPutString(h, ZOLTAG_NAME, "bash"), 1);
    const uint16_t modes[] = {420, 493};
    EXPECT_EQ(headerPutUint16(h, ZOLTAG_FILEMODES, modes, 2), 1);
    const uint32_t sizes[] = {1, UINT32_MAX};
    EXPECT_EQ(headerPutUint32(h, ZOLTAG_FILESIZES, sizes, 2), 1);
    EXPECT_EQ(headerPutChar(h, ZOLTAG_FILESTATES, "AB", 2), 1);
    const uint8_t gif[] = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(headerPutBin(h, ZOLTAG_GIF, gif, 4), 1);
    return h;
}

// The later gets reuse td without freeing it: with the default flags they are taken to point into
// the header, as GetFlagsDecideWhoOwnsWhat checks for an INT32 entry. Asking for HEADERGET_ALLOC
// here would leak.
void expectTyped(Header h) {
    EXPECT_STREQ(headerGetString(h, ZOLTAG_NAME), "bash");
    EXPECT_EQ(uint32s(h, ZOLTAG_FILESIZES), (std::vector<uint32_t>{1, UINT32_MAX}));
    EXPECT_EQ(strings(h, ZOLTAG_BASENAMES), (std::vector<std::string>{"a", "bb"}));
    zoltd_s td;
    ASSERT_TRUE(headerGet(h, ZOLTAG_LONGFILESIZES, &td, HEADERGET_DEFAULT));
    EXPECT_EQ(static_cast<uint64_t *>(td.data)[1], UINT64_MAX);
    ASSERT_TRUE(headerGet(h, ZOLTAG_FILEMODES, &td, HEADERGET_DEFAULT));
    EXPECT_EQ(static_cast<uint16_t *>(td.data)[1], 493);
    ASSERT_TRUE(headerGet(h, ZOLTAG_FILESTATES, &td, HEADERGET_DEFAULT));
    EXPECT_EQ(std::string(static_cast<char *>(td.data), td.count), "AB");
    ASSERT_TRUE(headerGet(h, ZOLTAG_GIF, &td, HEADERGET_DEFAULT));
    EXPECT_EQ(td.count, 4u);
    EXPECT_EQ(static_cast<uint8_t *>(td.data)[0], 0xde);
}

TEST(HeaderPut, TypedPutsRoundTripThroughExport) {
    // The same entries without a region, as an image and as an immutable region. The tests below
    // pick them by index.
    std::vector<std::string> want = blobtool::makeMany({
        std::string(R"({"region": null, "entries": )") + kTypedEntries + "}",
        std::string(R"({"region": 61, "entries": )") + kTypedEntries + "}",
        std::string(R"({"region": 63, "entries": )") + kTypedEntries + "}",
    });
    Header h = putTyped();
    expectTyped(h);
    EXPECT_EQ(headerSizeOf(h, 0), want[0].size());
    EXPECT_EQ(exportOf(h), want[0]);

    // A reload makes the entries one image; 63 makes it immutable.
    Header img = headerReload(headerLink(h), ZOLTAG_HEADERIMAGE);
    // The reload used up the reference that headerLink added, so h is still there for the copy
    // further down.
    ASSERT_NE(img, nullptr);
    expectTyped(img);
    EXPECT_EQ(exportOf(img), want[1]);
    // img is used up here, so only imm has to be freed.
    Header imm = headerReload(img, ZOLTAG_HEADERIMMUTABLE);
    ASSERT_NE(imm, nullptr);
    expectTyped(imm);
    EXPECT_EQ(exportOf(imm), want[2]);
    headerFree(imm);

    // A copy drops the region and is one image again.
    Header copy = headerCopy(h);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(exportOf(copy), want[1]);
    headerFree(copy);
    headerFree(h);
}

TEST(HeaderPut, TypedPutsFollowTheTagTable) {
    Header h = headerNew();
    const uint32_t two[] = {1, 2};
    const uint16_t shorts[] = {1};
    const uint8_t bytes[] = {1, 2, 3};
    const char *strs[] = {"x", "y"};
    // The puts run while the array is being filled, from top to bottom and on one header, so a
    // case can build on the one before: the second directory name needs the first. Moving a row
    // can change its result.
    const struct {
        const char *what;
        int got, want;
    } cases[] = {
        {"INT32 scalar, count 2", headerPutUint32(h, ZOLTAG_SIZE, two, 2), 0},
        {"INT32 scalar, count 1", headerPutUint32(h, ZOLTAG_SIZE, two, 1), 1},
        {"INT16 into an INT32 tag", headerPutUint16(h, ZOLTAG_SIZE, shorts, 1), 0},
        {"INT32 into a STRING tag", headerPutUint32(h, ZOLTAG_NAME, two, 1), 0},
        {"BIN scalar, any count", headerPutBin(h, ZOLTAG_SIGMD5, bytes, 3), 1},
        {"count 0", headerPutUint32(h, ZOLTAG_FILESIZES, two, 0), 0},
        {"no data", headerPutUint32(h, ZOLTAG_FILESIZES, nullptr, 1), 0},
        {"unknown tag", headerPutUint32(h, 424242, two, 1), 0},
        {"string array into a STRING tag", headerPutStringArray(h, ZOLTAG_NAME, strs, 2), 0},
        {"string into a STRING_ARRAY tag", headerPutString(h, ZOLTAG_DIRNAMES, "/a/"), 1},
        {"string appends to it", headerPutString(h, ZOLTAG_DIRNAMES, "/b/"), 1},
        {"uint8 into an INT8 tag", headerPutUint8(h, ZOLTAG_FILECLASS, bytes, 1), 0},
        {"no header", headerPutUint32(nullptr, ZOLTAG_SIZE, two, 1), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    // A string put to a STRING_ARRAY tag is stored as an array of one, which is why the second put
    // could add to it.
    EXPECT_EQ(strings(h, ZOLTAG_DIRNAMES), (std::vector<std::string>{"/a/", "/b/"}));
    headerFree(h);
}

TEST(HeaderPut, PutRefusesWhatCannotBeStored) {
    Header h = headerNew();
    zoltd_s td;
    zoltdReset(&td);
    uint32_t v = 1;
    td.tag = 1000;
    td.type = ZOLTYPE_INT32;
    td.count = 1;
    td.data = &v;
    // Accepted although tag 1000 is a STRING in the tag table: headerPut does not consult the
    // table, which the typed puts do.
    EXPECT_EQ(headerPut(h, &td, HEADERPUT_DEFAULT), 1);
    // 10 is the first type number that loading refuses as well.
    td.type = static_cast<zolTagType>(10);
    EXPECT_EQ(headerPut(h, &td, HEADERPUT_DEFAULT), 0);
    td.type = ZOLTYPE_NULL;
    EXPECT_EQ(headerPut(h, &td, HEADERPUT_DEFAULT), 0);
    td.type = ZOLTYPE_INT32;
    // There is one value behind td.data, so a count of 2^24 has to be refused before any data is
    // read.
    td.count = 1u << 24;
    EXPECT_EQ(headerPut(h, &td, HEADERPUT_DEFAULT), 0);
    // The region tags' range: such an entry could not be loaded again.
    td.count = 1;
    for (zolTagVal tag : {0, 61, 63, 99, -5}) {
        td.tag = tag;
        EXPECT_EQ(headerPut(h, &td, HEADERPUT_DEFAULT), 0) << tag;
    }
    // A null element has no text to store, so the whole array is refused and not cut short.
    const char *texts[] = {"a", nullptr};
    td.tag = 1117;
    td.type = ZOLTYPE_STRING_ARRAY;
    td.count = 2;
    td.data = texts;
    EXPECT_EQ(headerPut(h, &td, HEADERPUT_DEFAULT), 0);
    headerFree(h);
}

TEST(HeaderPut, AppendsGrowAnArrayAndRefuseStrings) {
    Header h = headerNew();
    // Each call adds one element to the same entry, so the stored data has to grow many times
    // without losing or moving earlier values.
    for (uint32_t i = 0; i < 20000; i++)
        ASSERT_EQ(headerPutUint32(h, ZOLTAG_FILESIZES, &i, 1), 1);
    std::vector<uint32_t> got = uint32s(h, ZOLTAG_FILESIZES);
    ASSERT_EQ(got.size(), 20000u);
    for (uint32_t i = 0; i < 20000; i++)
        ASSERT_EQ(got[i], i);

    zoltd_s td;
    zoltdReset(&td);
    td.tag = ZOLTAG_NAME;
    td.type = ZOLTYPE_STRING;
    td.count = 1;
    td.data = const_cast<char *>("a");
    EXPECT_EQ(headerPut(h, &td, HEADERPUT_DEFAULT), 1);
    // A STRING entry holds exactly one text, so there is no place for a second, even though the
    // type matches.
    EXPECT_EQ(headerPut(h, &td, HEADERPUT_APPEND), 0);
    headerFree(h);

    // Appending to an entry of a loaded blob: its values first.
    std::string b = blobtool::make(R"({"entries": [[1028, "INT32", [7, 8]]]})");
    h = load(b);
    ASSERT_NE(h, nullptr);
    uint32_t nine = 9;
    EXPECT_EQ(headerPutUint32(h, ZOLTAG_FILESIZES, &nine, 1), 1);
    EXPECT_EQ(uint32s(h, ZOLTAG_FILESIZES), (std::vector<uint32_t>{7, 8, 9}));
    // The sealed region is kept; the changed entry becomes a dribble that
    // wins on reload.
    Header r = headerReload(h, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(uint32s(r, ZOLTAG_FILESIZES), (std::vector<uint32_t>{7, 8, 9}));
    std::string e = exportOf(r);
    // The region record and the one entry make il 2. The two integers and the 16-byte trailer make
    // dl 24.
    uint32_t il = hdrGet32(b.data()), dl = hdrGet32(b.data() + 4);
    ASSERT_EQ(hdrGet32(e.data()), il + 1);
    EXPECT_EQ(e.substr(8, 16 * il), b.substr(8, 16 * il));
    // One more record moves the data up by 16 bytes: it starts at 40 in the old blob and at 56 in
    // the new one. The first dl bytes must still be the region's.
    EXPECT_EQ(e.substr(8 + 16 * (il + 1), dl), b.substr(8 + 16 * il, dl));
    headerFree(r);
}

TEST(HeaderPut, ModifyAndDelete) {
    Header h = putTyped();
    std::string before = exportOf(h);
    // 1 means that there was nothing to delete, and the header must be unchanged.
    EXPECT_EQ(headerDel(h, ZOLTAG_VERSION), 1);
    EXPECT_EQ(exportOf(h), before);

    zoltd_s td;
    zoltdReset(&td);
    td.tag = ZOLTAG_NAME;
    td.type = ZOLTYPE_STRING;
    td.count = 1;
    td.data = const_cast<char *>("zsh");
    // headerModify replaces an entry that has both this tag and this type; it never adds one, as
    // the two refusals below show.
    EXPECT_EQ(headerModify(h, &td), 1);
    EXPECT_STREQ(headerGetString(h, ZOLTAG_NAME), "zsh");
    td.type = ZOLTYPE_INT32; // no entry of that tag and type
    EXPECT_EQ(headerModify(h, &td), 0);
    td.tag = ZOLTAG_VERSION;
    td.type = ZOLTYPE_STRING;
    EXPECT_EQ(headerModify(h, &td), 0);

    EXPECT_EQ(headerDel(h, ZOLTAG_NAME), 0);
    EXPECT_FALSE(headerHasTag(h, ZOLTAG_NAME));
    // The first delete removed the entry, so a second one finds nothing and returns 1.
    EXPECT_EQ(headerDel(h, ZOLTAG_NAME), 1);
    headerFree(h);
}

TEST(HeaderPut, TwoTypesOfOneTagCoexist) {
    Header h = headerNew();
    zoltd_s td;
    zoltdReset(&td);
    uint32_t v = 5;
    td.tag = 1200;
    td.type = ZOLTYPE_STRING;
    td.count = 1;
    td.data = const_cast<char *>("five");
    ASSERT_EQ(headerPut(h, &td, HEADERPUT_DEFAULT), 1);
    td.type = ZOLTYPE_INT32;
    td.data = &v;
    // The default put adds an entry beside the STRING one; it does not replace it, as the types
    // differ.
    ASSERT_EQ(headerPut(h, &td, HEADERPUT_DEFAULT), 1);
    uint32_t w = 6;
    td.type = ZOLTYPE_INT32;
    td.data = &w;
    // The append finds the INT32 entry behind the STRING one.
    Header r = headerReload(h, 0);
    ASSERT_EQ(headerPut(r, &td, HEADERPUT_APPEND), 1);
    // A get takes the first entry of the tag, whatever its type.
    EXPECT_STREQ(headerGetString(r, 1200), "five");
    // Iterating is the way to reach the second entry, because a get stops at the first one of the
    // tag.
    HeaderIterator hi = headerInitIterator(r);
    zoltd_s it;
    std::vector<uint32_t> ints;
    while (headerNext(hi, &it)) {
        if (it.type == ZOLTYPE_INT32)
            ints.assign(static_cast<uint32_t *>(it.data), static_cast<uint32_t *>(it.data) + it.count);
        zoltdFreeData(&it);
    }
    headerFreeIterator(hi);
    // The 6 has joined the 5. Had the append looked at the tag alone, it would have met the STRING
    // entry and been refused.
    EXPECT_EQ(ints, (std::vector<uint32_t>{5, 6}));
    td.type = ZOLTYPE_STRING;
    td.data = const_cast<char *>("six");
    // The type picks the entry here too, so the STRING changes although the INT32 has the same
    // tag.
    EXPECT_EQ(headerModify(r, &td), 1);
    EXPECT_STREQ(headerGetString(r, 1200), "six");
    headerFree(r);
}

TEST(HeaderPut, GetFlagsDecideWhoOwnsWhat) {
    Header h = putTyped();
    zoltd_s td;
    ASSERT_TRUE(headerGet(h, ZOLTAG_FILESIZES, &td, HEADERGET_DEFAULT));
    // No ZOLTD_ALLOCED means that the data belongs to the header, so td can be reused without a
    // free and the pointer is good only as long as the header is unchanged.
    EXPECT_EQ(td.flags, ZOLTD_IMMUTABLE);
    const void *inHeader = td.data;
    ASSERT_TRUE(headerGet(h, ZOLTAG_FILESIZES, &td, HEADERGET_ALLOC));
    EXPECT_EQ(td.flags, ZOLTD_IMMUTABLE | ZOLTD_ALLOCED);
    // An allocated copy must not share its address with the header's data.
    EXPECT_NE(td.data, inHeader);
    EXPECT_EQ(static_cast<uint32_t *>(td.data)[1], UINT32_MAX);
    zoltdFreeData(&td);

    // Minimal memory: only the pointer array is new.
    ASSERT_TRUE(headerGet(h, ZOLTAG_BASENAMES, &td, HEADERGET_MINMEM));
    const char *first = static_cast<char **>(td.data)[0];
    // The array of pointers was allocated, so td still has to be freed, but the texts it points to
    // stay in the header.
    EXPECT_EQ(td.flags, ZOLTD_IMMUTABLE | ZOLTD_ALLOCED);
    zoltdFreeData(&td);
    ASSERT_TRUE(headerGet(h, ZOLTAG_BASENAMES, &td, HEADERGET_ARGV));
    EXPECT_EQ(td.flags, ZOLTD_IMMUTABLE | ZOLTD_ALLOCED | ZOLTD_ARGV);
    auto **arr = static_cast<char **>(td.data);
    EXPECT_NE(arr[0], first);
    EXPECT_STREQ(arr[1], "bb");
    // With HEADERGET_ARGV the texts are copies too, and a null follows the last one, so the array
    // can be used as an argument list.
    EXPECT_EQ(arr[2], nullptr);
    zoltdFreeData(&td);

    EXPECT_EQ(headerGet(h, ZOLTAG_VERSION, &td, HEADERGET_DEFAULT), 0);
    // A failed get still fills in the tag that was asked for.
    EXPECT_EQ(td.tag, ZOLTAG_VERSION);
    EXPECT_EQ(headerGet(h, ZOLTAG_NAME, nullptr, HEADERGET_DEFAULT), 0);
    headerFree(h);
}

// Clears the variables that choose the language and puts them back at the end of the scope, so
// neither the user's locale nor an earlier case can change the result. Guards can be nested; the
// inner one restores what the outer one left.
struct EnvGuard {
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset;
    EnvGuard() {
        for (const char *v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char *old = getenv(v);
            // The value is copied before unsetenv, after which the pointer from getenv may no
            // longer be valid.
            if (old)
                saved.emplace_back(v, old);
            else
                unset.emplace_back(v);
            unsetenv(v);
        }
    }
    ~EnvGuard() {
        for (auto &[k, v] : saved)
            setenv(k.c_str(), v.c_str(), 1);
        for (auto &k : unset)
            unsetenv(k.c_str());
    }
};

TEST(HeaderPut, TranslatedStringsPickTheLocale) {
    EnvGuard env;
    Header h = headerNew();
    // A null locale counts as "C", the first element of the locale table.
    ASSERT_EQ(headerAddI18NString(h, ZOLTAG_SUMMARY, "a shell", nullptr), 1);
    ASSERT_EQ(headerAddI18NString(h, ZOLTAG_SUMMARY, "eine Shell", "de"), 1);
    ASSERT_EQ(headerAddI18NString(h, ZOLTAG_SUMMARY, "un shell", "fr"), 1);
    ASSERT_EQ(headerAddI18NString(h, ZOLTAG_SUMMARY, "ein Schelle", "de_AT"), 1);
    ASSERT_EQ(headerAddI18NString(h, ZOLTAG_SUMMARY, "eine Shell!", "de"), 1); // replaces
    // A locale after the text's last element: empty texts fill the gap.
    ASSERT_EQ(headerAddI18NString(h, ZOLTAG_GROUP, "Shells (it)", "it"), 1);
    ASSERT_EQ(headerAddI18NString(h, ZOLTAG_GROUP, "Shells", "C"), 1);
    // Each locale is listed once, in the order of its first use, and its place there is the place
    // of its text in every translated entry. The second "de" found its locale and added none.
    EXPECT_EQ(strings(h, ZOLTAG_HEADERI18NTABLE), (std::vector<std::string>{"C", "de", "fr", "de_AT", "it"}));
    zoltd_s td;
    // HEADERGET_RAW gives the whole array; other gets would pick one text for the current locale.
    // "it" is element 4, so elements 0 to 3 were filled with empty texts, and the later "C" put
    // went into element 0.
    ASSERT_TRUE(headerGet(h, ZOLTAG_GROUP, &td, HEADERGET_RAW));
    ASSERT_EQ(td.count, 5u);
    EXPECT_STREQ(static_cast<char **>(td.data)[0], "Shells");
    EXPECT_STREQ(static_cast<char **>(td.data)[3], "");
    zoltdFreeData(&td);

    Header r = headerReload(h, ZOLTAG_HEADERIMMUTABLE);
    ASSERT_NE(r, nullptr);
    // The names are tried without their charset or modifier too, so "fr_FR.UTF-8" gets down to
    // "fr". In "xx:fr:de" nothing matches "xx", so "fr" is used and "de" is not reached.
    const struct {
        const char *var, *value, *want;
    } cases[] = {
        {nullptr, nullptr, "a shell"},
        {"LANG", "C", "a shell"},
        {"LANG", "fr_FR.UTF-8", "un shell"},
        {"LANG", "de_DE@euro", "ein Schelle"}, // the last weak match
        {"LANG", "de_AT", "ein Schelle"},
        {"LANG", "de_AT.UTF-8", "ein Schelle"},
        {"LC_ALL", "fr", "un shell"},
        {"LANGUAGE", "xx:fr:de", "un shell"},
        {"LANGUAGE", "::it", "a shell"}, // it has no summary text
        {"LANGUAGE", "pt_BR:fr", "un shell"},
        {"LANGUAGE", "", "a shell"},
    };
    for (const auto &c : cases) {
        // Undoes the setenv of this pass, so that each case starts with none of the four variables
        // set.
        EnvGuard inner;
        if (c.var)
            setenv(c.var, c.value, 1);
        EXPECT_STREQ(headerGetString(r, ZOLTAG_SUMMARY), c.want) << (c.value ? c.value : "(none)");
        ASSERT_TRUE(headerGet(r, ZOLTAG_SUMMARY, &td, HEADERGET_ALLOC));
        // The chosen text comes out as a plain STRING, although the entry is stored as an
        // I18NSTRING.
        EXPECT_EQ(td.type, ZOLTYPE_STRING);
        EXPECT_STREQ(static_cast<char *>(td.data), c.want);
        zoltdFreeData(&td);
    }
    headerFree(r);
}

TEST(HeaderPut, WeakMatchOfAnEarlierLanguageWins) {
    EnvGuard env;
    std::string b = blobtool::make(R"({"entries": [[100, "STRING_ARRAY", ["C", "de", "fr"]],
        [1004, "I18NSTRING", ["shell", "Schale", "coquille"]]]})");
    Header h = load(b);
    ASSERT_NE(h, nullptr);
    // The table has no "de_AT", but "de" matches it weakly. "fr" would be an exact match, yet it
    // comes later in the list.
    setenv("LANGUAGE", "de_AT:fr", 1);
    EXPECT_STREQ(headerGetString(h, ZOLTAG_SUMMARY), "Schale");
    headerFree(h);
}

TEST(HeaderPut, TranslationNeedsALocaleTable) {
    std::string b = blobtool::make(R"({"entries": [[1004, "I18NSTRING", ["shell"]]]})");
    Header h = load(b);
    ASSERT_NE(h, nullptr);
    // Without the table there is no telling which locale the stored text belongs to, so the add is
    // refused and the text stays as it was.
    EXPECT_EQ(headerAddI18NString(h, ZOLTAG_SUMMARY, "Schale", "de"), 0);
    EXPECT_STREQ(headerGetString(h, ZOLTAG_SUMMARY), "shell");
    headerFree(h);
}

TEST(HeaderPut, IterationSkipsRegionsInTagOrder) {
    std::string b = blobtool::make(R"({"entries": [[1117, "STRING_ARRAY", ["a"]], [1000, "STRING", "n"],
        [1004, "I18NSTRING", ["x", "y"]]], "dribbles": [[1001, "STRING", "v"]]})");
    Header h = load(b);
    ASSERT_NE(h, nullptr);
    HeaderIterator hi = headerInitIterator(h);
    headerFree(h); // the iterator holds its own reference
    zoltd_s td;
    std::vector<zolTagVal> tags;
    while (headerNext(hi, &td)) {
        tags.push_back(td.tag);
        if (td.tag == ZOLTAG_SUMMARY) {
            // The iterator gives translated entries whole, with both texts, where a default get
            // would give one STRING.
            EXPECT_EQ(td.type, ZOLTYPE_I18NSTRING);
            EXPECT_EQ(td.count, 2u);
        }
        zoltdFreeData(&td);
    }
    // The dribble 1001 takes its place by tag between the region's entries, and the region's own
    // tag does not appear.
    EXPECT_EQ(tags, (std::vector<zolTagVal>{1000, 1001, 1004, 1117}));
    EXPECT_EQ(headerNext(hi, &td), 0);
    // Drops the last reference, as the test gave up its own right after creating the iterator.
    headerFreeIterator(hi);
}

TEST(HeaderPut, CopyTagsFillsOnlyWhatIsMissing) {
    Header src = putTyped();
    Header dst = headerNew();
    headerPutString(dst, ZOLTAG_NAME, "mine");
    // The list ends with 0. ZOLTAG_NAME is in both headers and ZOLTAG_VERSION in neither, so those
    // two must leave dst as it is.
    const zolTagVal tags[] = {ZOLTAG_NAME, ZOLTAG_BASENAMES, ZOLTAG_FILESIZES, ZOLTAG_VERSION, 0};
    headerCopyTags(src, dst, tags);
    EXPECT_STREQ(headerGetString(dst, ZOLTAG_NAME), "mine");
    EXPECT_EQ(strings(dst, ZOLTAG_BASENAMES), (std::vector<std::string>{"a", "bb"}));
    EXPECT_EQ(uint32s(dst, ZOLTAG_FILESIZES), (std::vector<uint32_t>{1, UINT32_MAX}));
    EXPECT_FALSE(headerHasTag(dst, ZOLTAG_VERSION));
    headerFree(src);
    headerFree(dst);
}

TEST(HeaderPut, ExportLimits) {
    Header h = headerNew();
    // The tags all differ, so this makes 65536 records, one more than an index may have. The puts
    // accept them; the limit is checked on export.
    for (uint32_t i = 0; i < 65536; i++) {
        zoltd_s td;
        zoltdReset(&td);
        td.tag = 2000 + static_cast<int32_t>(i);
        td.type = ZOLTYPE_CHAR;
        td.count = 1;
        td.data = const_cast<char *>("x");
        ASSERT_EQ(headerPut(h, &td, HEADERPUT_DEFAULT), 1);
    }
    // Starts at 1 so that the check below can see that a failed export sets it to 0.
    size_t len = 1;
    EXPECT_EQ(headerUnloadBlob(h, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(headerReload(h, 0), nullptr); // frees h
    h = headerNew();
    // 2^23 bytes, twice, is just past the limit, while either entry alone would fit.
    std::vector<uint8_t> big(0x800000);
    EXPECT_EQ(headerPutBin(h, ZOLTAG_GIF, big.data(), static_cast<uint32_t>(big.size())), 1);
    EXPECT_EQ(headerPutBin(h, ZOLTAG_XPM, big.data(), static_cast<uint32_t>(big.size())), 1);
    EXPECT_EQ(headerUnload(h), nullptr); // 2^24 data bytes
    headerFree(h);
}

TEST(HeaderPut, SingleValuesAsTextAndNumber) {
    Header h = putTyped();
    uint32_t size = 4294967295u;
    // The largest 32-bit value shows that the text and the number are made from an unsigned value;
    // a signed one would give -1.
    headerPutUint32(h, ZOLTAG_SIZE, &size, 1);
    const struct {
        zolTagVal tag;
        const char *text;
        uint64_t number;
    } cases[] = {
        {ZOLTAG_NAME, "bash", 0},
        {ZOLTAG_SIZE, "4294967295", 4294967295u},
        {ZOLTAG_GIF, "deadbeef", 0},        // binary data is one value
        {ZOLTAG_FILESIZES, nullptr, 0},     // two elements
        {ZOLTAG_VERSION, nullptr, 0},       // absent
    };
    for (const auto &c : cases) {
        char *text = headerGetAsString(h, c.tag);
        if (c.text)
            EXPECT_STREQ(text, c.text) << c.tag;
        else
            EXPECT_EQ(text, nullptr) << c.tag;
        // text is null for the tags without a single value, so zolFree is also called with null
        // here.
        zolFree(text);
        // 0 stands for a text, for binary data, for an array and for an absent tag alike, so it
        // does not tell whether the tag exists.
        EXPECT_EQ(headerGetNumber(h, c.tag), c.number) << c.tag;
    }
    headerFree(h);
}

TEST(HeaderPut, InstanceAndReferences) {
    Header h = headerNew();
    EXPECT_EQ(headerGetInstance(h), 0u);
    EXPECT_EQ(headerSetInstance(h, 42), 42u);
    EXPECT_EQ(headerGetInstance(h), 42u);
    EXPECT_EQ(headerGetInstance(nullptr), 0u);
    EXPECT_EQ(headerLink(h), h);
    // headerFree returns null even while other references remain, so the result says nothing about
    // whether the header is gone; callers use it to clear their pointer.
    EXPECT_EQ(headerFree(h), nullptr);
    EXPECT_EQ(headerGetInstance(h), 42u); // still referenced once
    EXPECT_EQ(headerFree(h), nullptr);
}

} // namespace
