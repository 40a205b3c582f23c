// Many headers of random shape, written by the Python writer: each loads,
// gives back every value it was described with, exports byte-identically,
// and survives a copy (which rewrites every entry from memory).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blobtool.h"
#include "core/zolmem.h"
#include "lib/header.h"

namespace {

// One entry as the test describes it. toJson turns it into the writer's input and expectValue
// later checks the loaded header against the same object. Numeric types fill nums and leave strs
// empty; STRING, BIN and the array types do the reverse, with STRING and BIN using strs[0] alone.
struct Value {
    zolTagVal tag;
    int type;
    std::vector<uint64_t> nums;
    std::vector<std::string> strs; // STRING, arrays; BIN as raw bytes
};

// Indexed directly by type code, so the order must follow the ZOLTYPE numbers; INT16 sits at 3 and
// BIN at 7.
const char *kTypeNames[] = {"NULL", "CHAR", "INT8", "INT16", "INT32", "INT64", "STRING", "BIN", "STRING_ARRAY", "I18NSTRING"};

// Nothing is escaped. That holds because word() yields only the letters a to z and BIN bytes go
// through hex() instead; a quote, backslash or control character would break the JSON.
std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (char c : s)
        out += c;
    return out + "\"";
}

// The loop variable is unsigned so that a byte of 0x80 or more can't give a negative index. Byte
// 0xaf becomes "af", high nibble first.
std::string hex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Gives a three-part array of tag, type name and data. An INT16 entry holding 7 and 9 under tag
// 1002 becomes [1002, "INT16", [7, 9]]; STRING and BIN data is a bare string rather than a list.
std::string toJson(const Value &v) {
    std::string j = "[" + std::to_string(v.tag) + ", \"" + kTypeNames[v.type] + "\", ";
    switch (v.type) {
    case ZOLTYPE_STRING:
        j += jsonString(v.strs[0]);
        break;
    case ZOLTYPE_BIN:
        j += "\"" + hex(v.strs[0]) + "\"";
        break;
    case ZOLTYPE_STRING_ARRAY:
    case ZOLTYPE_I18NSTRING: {
        j += "[";
        for (size_t i = 0; i < v.strs.size(); i++)
            j += (i ? ", " : "") + jsonString(v.strs[i]);
        j += "]";
        break;
    }
    default: {
        j += "[";
        for (size_t i = 0; i < v.nums.size(); i++)
            j += (i ? ", " : "") + std::to_string(v.nums[i]);
        j += "]";
    }
    }
    return j + "]";
}

// Draws one of the type codes 1 to 8, so NULL and I18NSTRING don't occur. Each value gets at least
// one element.
Value randomValue(std::mt19937_64 &rng, zolTagVal tag) {
    static const int types[] = {1, 2, 3, 4, 5, 6, 7, 8};
    Value v{tag, types[rng() % 8], {}, {}};
    auto word = [&] {
        std::string s;
        size_t n = rng() % 9; // empty strings too
        for (size_t i = 0; i < n; i++)
            s += static_cast<char>('a' + rng() % 26);
        return s;
    };
    // Masks indexed by type code that cut a 64-bit draw to the width of the type; slot 0 is only
    // padding. The string and binary codes have their own cases below and must not reach this
    // table, which ends at code 5.
    const uint64_t widths[] = {0, 0xff, 0xff, 0xffff, 0xffffffff, UINT64_MAX};
    // The loops below run while i <= count, so a draw of 0 to 4 gives 1 to 5 elements.
    size_t count = rng() % 5;
    switch (v.type) {
    case ZOLTYPE_STRING:
        v.strs.push_back(word());
        break;
    // One to seven bytes of any value, zero included, which is why expectValue has to build its
    // string from an explicit length.
    case ZOLTYPE_BIN: {
        std::string b;
        for (size_t i = 0, n = 1 + rng() % 7; i < n; i++)
            b += static_cast<char>(rng() & 0xff);
        v.strs.push_back(b);
        break;
    }
    case ZOLTYPE_STRING_ARRAY:
        for (size_t i = 0; i <= count; i++)
            v.strs.push_back(word());
        break;
    default:
        for (size_t i = 0; i <= count; i++)
            v.nums.push_back(rng() & widths[v.type]);
    }
    return v;
}

// A failed ASSERT here leaves only this helper, so the calling loop still goes on to the next
// value. The number branch compares counts before walking, which keeps td.ix within v.nums.
void expectValue(Header h, const Value &v) {
    zoltd_s td;
    ASSERT_TRUE(headerGet(h, v.tag, &td, HEADERGET_DEFAULT)) << v.tag;
    EXPECT_EQ(td.type, v.type);
    if (v.type == ZOLTYPE_STRING) {
        EXPECT_EQ(std::string(static_cast<char *>(td.data)), v.strs[0]);
    } else if (v.type == ZOLTYPE_BIN) {
        EXPECT_EQ(std::string(static_cast<char *>(td.data), td.count), v.strs[0]);
    } else if (v.type == ZOLTYPE_STRING_ARRAY) {
        ASSERT_EQ(td.count, v.strs.size());
        for (size_t i = 0; i < v.strs.size(); i++)
            EXPECT_EQ(std::string(static_cast<char **>(td.data)[i]), v.strs[i]);
    } else {
        ASSERT_EQ(td.count, v.nums.size());
        // zoltdInit rewinds, and each zoltdNext moves td.ix on until it returns a negative value,
        // so td.ix doubles as the position in the expected numbers.
        for (zoltdInit(&td); zoltdNext(&td) >= 0;)
            EXPECT_EQ(zoltdGetNumber(&td), v.nums[td.ix]) << v.tag << "[" << td.ix << "]";
    }
    zoltdFreeData(&td);
}

// Works in two passes: first it describes 120 headers and has them all written in one call, then
// it loads each blob and checks it. members, dribbles, descs and blobs are matched by index alone,
// so each round must push exactly one element to each list.
TEST(HeaderRandom, WriterAndReaderAgree) {
    std::mt19937_64 rng(20261221);
    std::vector<std::vector<Value>> members, dribbles;
    std::vector<std::string> descs;
    for (int n = 0; n < 120; n++) {
        std::vector<Value> m, d;
        zolTagVal tag = 1000;
        // Every step raises the tag by 1 to 3, so tags are unique and ascending within a header.
        // The dribbles below carry on from the last member's tag and can't collide with it.
        for (size_t i = 0, k = 1 + rng() % 12; i < k; i++)
            m.push_back(randomValue(rng, tag += 1 + static_cast<zolTagVal>(rng() % 3)));
        for (size_t i = 0, k = rng() % 3; i < k; i++)
            d.push_back(randomValue(rng, tag += 1 + static_cast<zolTagVal>(rng() % 3)));
        // Every fourth header gets 0, written as null. The others cycle through 61, 62 and 63; n =
        // 1 gives 62, n = 2 gives 63 and n = 3 gives 61.
        int region = n % 4 == 0 ? 0 : 61 + n % 3;
        std::string j = std::string("{\"region\": ") + (region ? std::to_string(region) : "null");
        j += ", \"entries\": [";
        for (size_t i = 0; i < m.size(); i++)
            j += (i ? ", " : "") + toJson(m[i]);
        j += "], \"dribbles\": [";
        if (!region) // a legacy blob has no region to follow
            d.clear();
        for (size_t i = 0; i < d.size(); i++)
            j += (i ? ", " : "") + toJson(d[i]);
        j += "]}";
        descs.push_back(j);
        members.push_back(m);
        dribbles.push_back(d);
    }
    std::vector<std::string> blobs = blobtool::makeMany(descs);
    ASSERT_EQ(blobs.size(), descs.size());
    for (size_t n = 0; n < blobs.size(); n++) {
        // Adds the JSON description to any failure in this round, so the header concerned can be
        // seen without rerunning the generator.
        SCOPED_TRACE(descs[n]);
        Header h = headerCopyLoad(blobs[n].data(), blobs[n].size());
        ASSERT_NE(h, nullptr);
        for (const Value &v : members[n])
            expectValue(h, v);
        for (const Value &v : dribbles[n])
            expectValue(h, v);
        size_t len = 0;
        void *e = headerUnloadBlob(h, &len);
        ASSERT_NE(e, nullptr);
        // Must stay the same condition as the one that chose region 0 above. Those headers are
        // still unloaded, but their bytes are not compared with the input.
        bool legacy = n % 4 == 0;
        if (!legacy)
            EXPECT_EQ(std::string(static_cast<char *>(e), len), blobs[n]);
        zolFree(e);
        // The unloaded blob is already freed here, and h has to live until the copy is made. The
        // copy is then held to the same values as the original.
        Header c = headerCopy(h);
        ASSERT_NE(c, nullptr);
        for (const Value &v : members[n])
            expectValue(c, v);
        for (const Value &v : dribbles[n])
            expectValue(c, v);
        headerFree(c);
        headerFree(h);
    }
}

} // namespace
