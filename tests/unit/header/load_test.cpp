// Loading and exporting header blobs written by the independent Python
// writer: values come out right, exports are byte-identical, regions and
// dribbles behave, legacy blobs convert, and malformed blobs are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blobtool.h"
#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/header_internal.h"

namespace {

// A package-like header: one entry of every type.
const char *kEntries = R"([
  [100, "STRING_ARRAY", ["C", "de"]],
  [1000, "STRING", "bash"],
  [1001, "STRING", "5.2"],
  [1004, "I18NSTRING", ["shell", "Shell"]],
  [1029, "CHAR", [1, 2, 3]],
  [1030, "INT16", [33188, 16877]],
  [1028, "INT32", [4294967295, 7]],
  [5008, "INT64", [4294967297]],
  [1012, "BIN", "00ff10"],
  [1117, "STRING_ARRAY", ["a", "b"]],
  [1027, "STRING_ARRAY", ["/old"]],
  [1143, "INT8", [9]]
])";

// Callers pass the fields without the outer braces, so that pieces such as the region, the entries
// and the dribbles can be joined as plain text first.
std::string desc(const std::string &fields) { return "{" + fields + "}"; }

// Holds the result of one headerGet and releases it at the end of the scope, so an ASSERT that
// leaves the test early does not leak the data. Check ok before using td.data.
struct Got {
    int ok;
    zoltd_s td;
    Got(Header h, zolTagVal tag, uint32_t flags = 0) {
        ok = headerGet(h, tag, &td, static_cast<headerGetFlags>(flags));
    }
    ~Got() { zoltdFreeData(&td); }
};

// Works for a header whose entries are those of kEntries with no dribble replacing them. A failed
// ASSERT ends this helper alone, so the calling test goes on with its own checks.
void expectPackageValues(Header h) {
    EXPECT_STREQ(headerGetString(h, 1000), "bash");
    EXPECT_STREQ(headerGetString(h, 1001), "5.2");
    {
        Got g(h, 1030);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.td.type, ZOLTYPE_INT16);
        ASSERT_EQ(g.td.count, 2u);
        // 33188 is above 32767, so it comes out right when read as unsigned and would be negative
        // as a signed 16-bit value.
        EXPECT_EQ(static_cast<uint16_t *>(g.td.data)[0], 33188);
        EXPECT_EQ(static_cast<uint16_t *>(g.td.data)[1], 16877);
    }
    {
        Got g(h, 1028);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(static_cast<uint32_t *>(g.td.data)[0], 4294967295u);
        // The 7 is what shows the byte order: left big-endian, it would read as 117440512 on a
        // little-endian machine, while 4294967295 is the same in either order.
        EXPECT_EQ(static_cast<uint32_t *>(g.td.data)[1], 7u);
    }
    {
        Got g(h, 5008);
        ASSERT_TRUE(g.ok);
        // 4294967297 is 2^32 + 1, so losing the upper half would leave 1.
        EXPECT_EQ(static_cast<uint64_t *>(g.td.data)[0], 4294967297ull);
    }
    {
        Got g(h, 1012);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.td.type, ZOLTYPE_BIN);
        // The data starts with a zero byte, so both strings are built with an explicit length;
        // otherwise they would end before the first byte and compare equal as empty.
        EXPECT_EQ(std::string(static_cast<char *>(g.td.data), g.td.count), std::string("\x00\xff\x10", 3));
    }
    {
        Got g(h, 1029);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.td.count, 3u);
        EXPECT_EQ(static_cast<uint8_t *>(g.td.data)[2], 3);
    }
    {
        Got g(h, 1117);
        ASSERT_TRUE(g.ok);
        ASSERT_EQ(g.td.count, 2u);
        EXPECT_STREQ(static_cast<char **>(g.td.data)[1], "b");
    }
    EXPECT_EQ(headerGetNumber(h, 1143), 9u);
}

TEST(HeaderLoad, RegionBlobsLoadAndExportByteIdentically) {
    // The results are used by index, in the order of the descriptions: a region with trailer under
    // tags 63 and 62, a region at offset 0 without trailer, and a region followed by dribbles.
    std::vector<std::string> blobs = blobtool::makeMany({
        desc(std::string(R"("region": 63, "entries": )") + kEntries),
        desc(std::string(R"("region": 62, "entries": )") + kEntries),
        desc(std::string(R"("region": 61, "region_offset0": true, "entries": )") + kEntries),
        desc(std::string(R"("region": 63, "entries": )") + kEntries +
             R"(, "dribbles": [[1117, "STRING_ARRAY", ["x"]], [1000, "STRING", "zsh"], [1010, "INT64", [5]]])"),
    });
    for (size_t i = 0; i < blobs.size(); i++) {
        SCOPED_TRACE(i);
        Header h = load(blobs[i]);
        ASSERT_NE(h, nullptr);
        // The last blob is left out because its dribbles replace tags 1000 and 1117, so the values
        // of kEntries no longer hold for it.
        if (i < 3)
            expectPackageValues(h);
        EXPECT_EQ(exportOf(h), blobs[i]);
        EXPECT_EQ(headerSizeOf(h, 0), blobs[i].size());
        // The second argument asks for the size with the 8 bytes of header magic, which are not
        // part of the blob itself.
        EXPECT_EQ(headerSizeOf(h, 1), blobs[i].size() + 8);
        // Reading values must not disturb the bytes that export copies.
        if (i < 3)
            expectPackageValues(h);
        EXPECT_EQ(exportOf(h), blobs[i]);
        headerFree(h);
    }
}

TEST(HeaderLoad, HeaderLoadTakesOverTheBlob) {
    std::string b = blobtool::make(desc(std::string(R"("entries": )") + kEntries));
    // The header keeps this buffer and releases it, so it has to be a heap block of its own and
    // not the storage of b, which the string would free again.
    void *owned = zolMalloc(b.size());
    memcpy(owned, b.data(), b.size());
    Header h = headerLoad(owned, b.size());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(exportOf(h), b);
    headerFree(h); // frees the blob as well; the leak checker sees the rest
}

TEST(HeaderLoad, DribblesReplaceRegionEntries) {
    std::string b = blobtool::make(desc(std::string(R"("entries": )") + kEntries +
                                        R"(, "dribbles": [[1117, "STRING_ARRAY", ["x", "y", "z"]],
                                                           [1000, "STRING", "zsh"]])"));
    Header h = load(b);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(headerGetString(h, 1000), "zsh");
    {
        Got g(h, 1117);
        ASSERT_TRUE(g.ok);
        // The region has two strings under this tag and the dribble three, so the count tells
        // which entry the get found.
        EXPECT_EQ(g.td.count, 3u);
    }
    // New base names drop the old flat file list too.
    EXPECT_FALSE(headerHasTag(h, 1027));
    EXPECT_STREQ(headerGetString(h, 1001), "5.2");
    headerFree(h);
}

TEST(HeaderLoad, RegionGetsHandOutTheOriginalBytes) {
    std::string plain = blobtool::make(desc(std::string(R"("region": 63, "entries": )") + kEntries));
    std::string withDribble = blobtool::make(desc(std::string(R"("region": 63, "entries": )") + kEntries +
                                                  R"(, "dribbles": [[1010, "INT32", [1]]])"));
    // Without dribbles the immutable region is the whole blob.
    Header h = load(plain);
    ASSERT_NE(h, nullptr);
    {
        Got g(h, ZOLTAG_HEADERIMMUTABLE);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.td.type, ZOLTYPE_BIN);
        EXPECT_EQ(std::string(static_cast<char *>(g.td.data), g.td.count), plain);
    }
    headerFree(h);

    // With one: ril records and the data up to the trailer's end, the
    // numbers still big-endian.
    h = load(withDribble);
    ASSERT_NE(h, nullptr);
    // kEntries has 12 entries and the region has a record of its own, so ril is 13, and the one
    // dribble makes il 14.
    uint32_t il = hdrGet32(withDribble.data());
    uint32_t ril = il - 1;
    // The first record starts at byte 8, after the two counts, and holds tag, type, offset and
    // count of 4 bytes each. Its offset, at byte 16, says where the trailer lies in the data.
    uint32_t trailer = hdrGet32(withDribble.data() + 16);
    {
        Got g(h, ZOLTAG_HEADERIMMUTABLE);
        ASSERT_TRUE(g.ok);
        std::string r(static_cast<char *>(g.td.data), g.td.count);
        EXPECT_EQ(hdrGet32(r.data()), ril);
        EXPECT_EQ(hdrGet32(r.data() + 4), trailer + 16);
        // Leaves out the dribble, whose record is the last one. With il 14 the kept records are
        // the 208 bytes from byte 8, and the data starts at 8 + 224 = 232. The 16 added to the
        // trailer's offset take in the trailer itself.
        std::string want = withDribble.substr(8, 16 * ril) + withDribble.substr(8 + 16 * il, trailer + 16);
        EXPECT_EQ(r.substr(8), want);
    }
    headerFree(h);
}

TEST(HeaderLoad, ImageOfAnOffsetZeroRegionLeavesOutItsRecord) {
    std::string b = blobtool::make(desc(std::string(R"("region": 63, "region_offset0": true, "entries": )") + kEntries));
    // With a null region the tool writes the same entries with neither region record nor trailer,
    // which are the bytes the image has to give back.
    std::string legacy = blobtool::make(desc(std::string(R"("region": null, "entries": )") + kEntries));
    Header h = load(b);
    ASSERT_NE(h, nullptr);
    // Offset 0 makes it an image region whatever its record says.
    EXPECT_FALSE(headerHasTag(h, ZOLTAG_HEADERIMMUTABLE));
    Got g(h, ZOLTAG_HEADERIMAGE);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(std::string(static_cast<char *>(g.td.data), g.td.count), legacy);
    headerFree(h);
}

// A region without trailer spans the whole index, so entries written after
// it would load as members beside the old ones: changes must survive the
// round trip, and the image's bytes (what digests cover) must not change.
TEST(HeaderLoad, ChangesToAnOffsetZeroRegionSurviveAReload) {
    std::string b = blobtool::make(desc(std::string(R"("region": 63, "region_offset0": true, "entries": )") + kEntries));
    std::string legacy = blobtool::make(desc(std::string(R"("region": null, "entries": )") + kEntries));
    Header h = load(b);
    ASSERT_NE(h, nullptr);
    // Two kinds of change are made: the modify replaces the name, while the put adds "c" behind
    // the base names already there.
    zoltd_s td;
    zoltdReset(&td);
    td.tag = ZOLTAG_NAME;
    td.type = ZOLTYPE_STRING;
    td.count = 1;
    td.data = const_cast<char *>("zsh");
    ASSERT_EQ(headerModify(h, &td), 1);
    const char *c = "c";
    ASSERT_EQ(headerPutStringArray(h, ZOLTAG_BASENAMES, &c, 1), 1);
    // headerReload exports the header, loads the result and gives up the caller's reference, so
    // the old pointer must be replaced by the returned one. Tag 0 asks for no new region tag.
    h = headerReload(h, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(headerGetString(h, ZOLTAG_NAME), "zsh");
    {
        Got g(h, ZOLTAG_BASENAMES);
        ASSERT_TRUE(g.ok);
        // The two base names of the blob and the appended "c". If the old entry had been loaded
        // beside the new one, a get could have found the two names alone.
        EXPECT_EQ(g.td.count, 3u);
    }
    // New base names replace the old flat file list, as dribbles do.
    EXPECT_FALSE(headerHasTag(h, ZOLTAG_OLDFILENAMES));
    {
        Got g(h, ZOLTAG_HEADERIMAGE);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(std::string(static_cast<char *>(g.td.data), g.td.count), legacy);
    }
    headerFree(h);

    // A retag is kept through a further export and load: the region gets
    // the trailer it lacked.
    std::string immutable = blobtool::make(desc(std::string(R"("region": 63, "entries": )") + kEntries));
    // The reload takes over the header that load returns, so there is nothing else to free here.
    h = headerReload(load(b), ZOLTAG_HEADERIMMUTABLE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(exportOf(h), immutable);
    {
        Got g(h, ZOLTAG_HEADERIMMUTABLE);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(std::string(static_cast<char *>(g.td.data), g.td.count), immutable);
    }
    // Exporting and loading once more shows that the tag is in the bytes and not just in memory.
    // Without a trailer the region would come back as an image, whatever tag its record had.
    h = headerReload(h, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(headerHasTag(h, ZOLTAG_HEADERIMMUTABLE));
    EXPECT_EQ(exportOf(h), immutable);
    {
        Got g(h, ZOLTAG_HEADERIMMUTABLE);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(std::string(static_cast<char *>(g.td.data), g.td.count), immutable);
    }
    headerFree(h);
}

TEST(HeaderLoad, LegacyBlobsConvertToAnImageRegion) {
    std::string legacy = blobtool::make(desc(std::string(R"("region": null, "entries": )") + kEntries));
    std::string image = blobtool::make(desc(std::string(R"("region": 61, "entries": )") + kEntries));
    Header h = load(legacy);
    ASSERT_NE(h, nullptr);
    expectPackageValues(h);
    {
        Got g(h, ZOLTAG_HEADERIMAGE);
        ASSERT_TRUE(g.ok);
        // The image gives back the bytes that were loaded, although the header now has a region
        // record that they lack.
        EXPECT_EQ(std::string(static_cast<char *>(g.td.data), g.td.count), legacy);
    }
    // The export is not the input: a region record joins the index and a trailer joins the data,
    // 16 bytes each, just as the tool writes them for region 61.
    EXPECT_EQ(exportOf(h), image);
    EXPECT_EQ(headerSizeOf(h, 0), image.size());
    // h is used up by the reload, so r is the one header left to free.
    Header r = headerReload(h, ZOLTAG_HEADERIMMUTABLE);
    ASSERT_NE(r, nullptr);
    expectPackageValues(r);
    std::string immutable = blobtool::make(desc(std::string(R"("region": 63, "entries": )") + kEntries));
    EXPECT_EQ(exportOf(r), immutable);
    headerFree(r);
}

TEST(HeaderLoad, RetaggedRegionExportsWithItsNewTag) {
    std::vector<std::string> blobs = blobtool::makeMany({
        desc(std::string(R"("region": 61, "entries": )") + kEntries),
        desc(std::string(R"("region": 63, "entries": )") + kEntries),
    });
    Header h = load(blobs[0]);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(headerHasTag(h, ZOLTAG_HEADERIMAGE));
    h = headerReload(h, ZOLTAG_HEADERIMMUTABLE);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(headerHasTag(h, ZOLTAG_HEADERIMAGE));
    // Record and trailer both carry the new tag.
    EXPECT_EQ(exportOf(h), blobs[1]);
    Got g(h, ZOLTAG_HEADERIMMUTABLE);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(std::string(static_cast<char *>(g.td.data), g.td.count), blobs[1]);
    // Other tags leave the region as it is.
    Header same = headerReload(headerCopyLoad(blobs[1].data(), blobs[1].size()), 1000);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(exportOf(same), blobs[1]);
    headerFree(same);
    headerFree(h);
}

TEST(HeaderLoad, EntriesOutliveADeletedRegion) {
    std::string b = blobtool::make(desc(std::string(R"("region": 63, "entries": )") + kEntries +
                                        R"(, "dribbles": [[1010, "STRING", "dist"]])"));
    Header h = load(b);
    ASSERT_NE(h, nullptr);
    // The region entry itself cannot be replaced by a put or a modify.
    zoltd_s td;
    // Takes the region's own value, so that the modify and the put below are refused although the
    // tag, the type and the data all fit an existing entry.
    ASSERT_TRUE(headerGet(h, ZOLTAG_HEADERIMMUTABLE, &td, HEADERGET_DEFAULT));
    EXPECT_EQ(headerModify(h, &td), 0);
    EXPECT_EQ(headerPut(h, &td, HEADERPUT_DEFAULT), 0);
    zoltdFreeData(&td);
    // 0 means that an entry was removed; headerDel returns 1 when it finds none.
    EXPECT_EQ(headerDel(h, ZOLTAG_HEADERIMMUTABLE), 0);
    // The export now has to gather the entries one by one, since there is no region left to copy
    // whole. Both the former members and the dribble must still have their data.
    Header r = headerReload(h, 0);
    ASSERT_NE(r, nullptr);
    expectPackageValues(r);
    EXPECT_STREQ(headerGetString(r, 1010), "dist");
    EXPECT_FALSE(headerHasTag(r, ZOLTAG_HEADERIMMUTABLE));
    headerFree(r);
}

// The traces show the count after each step: 1 and 2 going up, then 1 and 0 going down. The debug
// setting is global, so it is put back before the checks, where an ASSERT could leave the test.
TEST(HeaderLoad, ReferenceTraces) {
    int old = _hdr_debug;
    _hdr_debug = -1;
    testing::internal::CaptureStderr();
    Header h = headerNew();
    headerLink(h);
    headerFree(h);
    headerFree(h);
    std::string err = testing::internal::GetCapturedStderr();
    _hdr_debug = old;
    char p[32];
    // The header is already gone here; its address serves only as text to find in the traces.
    snprintf(p, sizeof(p), "%p", static_cast<void *>(h));
    std::string a(p);
    // The texts stop before the line number in the source, so moving code about in the header
    // sources does not break the test.
    std::vector<std::string> want = {"--> h  " + a + " ++ 1 at header:", "--> h  " + a + " ++ 2 at header:",
                                     "--> h  " + a + " -- 1 at header:", "--> h  " + a + " -- 0 at header:"};
    size_t pos = 0;
    for (const std::string &w : want) {
        size_t at = err.find(w, pos);
        ASSERT_NE(at, std::string::npos) << w << "\n" << err;
        // Each search starts at the end of the line found before, so the traces must come in this
        // order and one line cannot match twice.
        pos = err.find('\n', at);
    }
}

TEST(HeaderLoad, EmptyIndexIsAnEmptyHeader) {
    // Both counts are zero. The length is given because a plain literal would end at the first
    // zero byte and make an empty string.
    std::string b("\0\0\0\0\0\0\0\0", 8);
    Header h = load(b);
    ASSERT_NE(h, nullptr);
    // Unlike a legacy blob with entries, this one gets no image region, so the export stays at the
    // same 8 bytes.
    EXPECT_FALSE(headerHasTag(h, ZOLTAG_HEADERIMAGE));
    zoltd_s td;
    EXPECT_EQ(headerGet(h, 1000, &td, HEADERGET_DEFAULT), 0);
    EXPECT_EQ(exportOf(h), b);
    headerFree(h);
}

struct Bad {
    const char *name;
    std::string desc;
    // A part of the message that hdrLoad gives for the refusal. It ties each case to the check it
    // is meant for, since one damaged field could also trip another check.
    const char *why;
};

// With the default region the records are 0 for the region, 1 to 3 for these entries and 4 for a
// first dribble; the damage lists use these numbers. The data holds "bash" at 0 to 4, the integers
// at 8 to 15, the strings at 16 to 19 and the trailer at 20 to 35. A trailer moved to 24 would
// thus end at 40, past the 36 data bytes.
std::string members(const std::string &extra = "") {
    return R"("entries": [[1000, "STRING", "bash"], [1028, "INT32", [1, 2]], [1117, "STRING_ARRAY", ["a", "b"]]])" + extra;
}

// Each limit and check of loading, each on a blob the tool damaged.
const std::vector<Bad> kBad = {
    {"il 65536", desc(members(R"(, "damage": {"il": 65536})")), "il out of range"},
    {"dl 2^24", desc(members(R"(, "damage": {"dl": 16777216})")), "dl out of range"},
    {"truncated", desc(members(R"(, "damage": {"truncate": 1})")), "blob size"},
    {"trailing byte", desc(members(R"(, "damage": {"append": "00"})")), "blob size"},
    {"il 4 stated as 1", desc(members(R"(, "damage": {"il": 1})")), "blob size"},
    {"il 0 with data", R"({"region": null, "entries": [], "damage": {"dl": 4, "append": "00000000"}})",
     "data without index records"},
    {"first tag 50", desc(members(R"(, "damage": {"record": [[0, "tag", 50]]})")), "region record"},
    {"region record INT32", desc(members(R"(, "damage": {"record": [[0, "type", 4]]})")), "region record"},
    {"region record count 15", desc(members(R"(, "damage": {"record": [[0, "count", 15]]})")), "region record"},
    {"region offset 2^24", desc(members(R"(, "damage": {"record": [[0, "offset", 16777216]]})")),
     "region offset out of range"},
    {"trailer past the data", desc(members(R"(, "damage": {"record": [[0, "offset", 24]]})")),
     "region trailer outside"},
    {"trailer tag differs", desc(members(R"(, "damage": {"trailer": {"tag": 62}})")), "does not match"},
    {"trailer type", desc(members(R"(, "damage": {"trailer": {"type": 4}})")), "does not match"},
    {"trailer count", desc(members(R"(, "damage": {"trailer": {"count": 17}})")), "does not match"},
    {"trailer offset positive", desc(members(R"(, "damage": {"trailer": {"offset": 64}})")),
     "negative multiple of 16"},
    {"trailer offset zero", desc(members(R"(, "damage": {"trailer": {"offset": 0}})")),
     "negative multiple of 16"},
    {"trailer offset -17", desc(members(R"(, "damage": {"trailer": {"offset": -17}})")),
     "negative multiple of 16"},
    {"ril above il", desc(members(R"(, "damage": {"trailer": {"offset": -80}})")), "region size"},
    {"ril 65536", desc(members(R"(, "damage": {"trailer": {"offset": -1048576}})")), "region size"},
    {"type 10", desc(members(R"(, "damage": {"record": [[1, "type", 10]]})")), "type out of range"},
    {"count 2^24", desc(members(R"(, "damage": {"record": [[2, "count", 16777216]]})")), "count out of range"},
    {"offset 2^24", desc(members(R"(, "damage": {"record": [[2, "offset", 16777216]]})")),
     "offset out of range"},
    {"INT32 misaligned", desc(members(R"(, "damage": {"record": [[2, "offset", 6]]})")), "misaligned"},
    {"offset past the data", desc(members(R"(, "damage": {"record": [[1, "offset", 200]]})")),
     "offset outside"},
    {"INT32 count past the region", desc(members(R"(, "damage": {"record": [[2, "count", 5]]})")),
     "data outside"},
    {"STRING count 2", desc(members(R"(, "damage": {"record": [[1, "count", 2]]})")), "data outside"},
    {"strings past the region", desc(members(R"(, "damage": {"record": [[3, "count", 3]]})")), "data outside"},
    {"INT64 dribble at the end", desc(members(R"(, "dribbles": [[1010, "INT64", [1]]],
        "damage": {"record": [[4, "count", 2]]})")), "data outside"},
    {"string without NUL at the end", desc(members(R"(, "dribbles": [[1010, "STRING", "x"]],
        "damage": {"truncate": 1, "append": "78"})")), "data outside"},
    {"region tag in a member", desc(members(R"(, "damage": {"record": [[2, "tag", 63]]})")), "below 100"},
    {"region tag in a dribble", desc(members(R"(, "dribbles": [[1010, "BIN", "00"]],
        "damage": {"record": [[4, "tag", 62]]})")), "below 100"},
    {"entries sharing data", R"({"entries": [[1000, "STRING", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"],
        [1001, "STRING", "b"], [1002, "STRING", "c"]],
        "damage": {"record": [[2, "offset", 0], [3, "offset", 0]]}})", "more data than the data store"},
    {"legacy with a region tag", R"({"region": null, "entries": [[1000, "STRING", "a"], [62, "BIN", "00"]]})",
     "below 100"},
    {"legacy with a gap", R"({"region": null, "entries": [[1000, "STRING", "a"]],
        "damage": {"dl": 6, "append": "00000000"}})", "fill"},
    {"legacy with an overlap", R"({"region": null, "entries": [[1000, "STRING", "ab"], [1001, "STRING", "c"]],
        "damage": {"record": [[1, "offset", 1]]}})", "gap or overlap"},
};

TEST(HeaderLoad, MalformedBlobsAreRefused) {
    std::vector<std::string> descs;
    for (const Bad &b : kBad)
        descs.push_back(b.desc);
    std::vector<std::string> blobs = blobtool::makeMany(descs);
    // The blobs are matched to kBad by index below, so the counts must agree first.
    ASSERT_EQ(blobs.size(), kBad.size());
    for (size_t i = 0; i < kBad.size(); i++) {
        // The trailer's offset is the negated size of the region's records: -80 stands for 5
        // records where the index has 4, and -1048576 for 65536. An INT32 count of 5 needs bytes 8
        // to 27, which runs into the trailer at 20 although the data goes on to 36.
        SCOPED_TRACE(kBad[i].name);
        const char *why = nullptr;
        // hdrLoad gets a buffer that it could write to, so it works on a copy that is compared
        // with the untouched blob afterwards. On a refusal the buffer stays with the caller, here
        // the string.
        std::string copy = blobs[i];
        Header h = hdrLoad(copy.data(), copy.size(), &why);
        EXPECT_EQ(h, nullptr);
        // Has to stop here on null, as building a std::string from a null pointer is undefined.
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::string(why).find(kBad[i].why), std::string::npos) << why;
        EXPECT_EQ(copy, blobs[i]) << "a refused load changed the caller's blob";
        EXPECT_EQ(headerCopyLoad(blobs[i].data(), blobs[i].size()), nullptr);
        if (h)
            headerFree(h);
    }
}

TEST(HeaderLoad, CheckEntriesFindsTheFirstBadRecord) {
    struct Case {
        uint32_t tag, type, offset, count;
        // Has the check negate the offsets first, as a region trailer stores its offset as a
        // negative number.
        int negate;
        bool good;
    };
    // The data length is 100. Offset 100 passes, as this check bounds the offset and not the data
    // behind it, while 104 is too far and 2 is misaligned for an INT32. 0xfffffff0 is -16 when
    // signed and is out of range when not negated.
    const Case cases[] = {
        {1000, 6, 0, 1, 0, true},         {1000, 10, 0, 1, 0, false},
        {1028, 4, 2, 1, 0, false},        {1028, 4, 100, 1, 0, true},
        {1028, 4, 104, 1, 0, false},      {1028, 4, 0xfffffff0, 1, 0, false},
        {1028, 4, 0, 0x1000000, 0, false}, {63, 7, 0xffffffc0, 16, 1, true},
    };
    for (const Case &c : cases) {
        unsigned char rec[32];
        // The first record is a good one in each case, so a bad second record must be reported as
        // index 1 and not as 0.
        hdrPut32(rec, 1000);
        hdrPut32(rec + 4, 6);
        hdrPut32(rec + 8, 0);
        hdrPut32(rec + 12, 1);
        hdrPut32(rec + 16, c.tag);
        hdrPut32(rec + 20, c.type);
        hdrPut32(rec + 24, c.offset);
        hdrPut32(rec + 28, c.count);
        headerEntryInfo_s info[2];
        int bad = headerCheckEntries(2, 100, rec, info, c.negate);
        // The result is the index of the first bad record, or -1 when all pass.
        EXPECT_EQ(bad, c.good ? -1 : (c.negate ? 0 : 1)) << c.tag << " " << c.type << " " << c.offset;
        // 0xffffffc0 is -64 as a signed number and comes out as 64.
        if (c.good && c.negate)
            EXPECT_EQ(info[1].offset, 64);
        // The refused record is still decoded into info, so a caller can name the bad values in
        // its message.
        if (!c.good && !c.negate)
            EXPECT_EQ(info[1].count, c.count);
    }
}

} // namespace
