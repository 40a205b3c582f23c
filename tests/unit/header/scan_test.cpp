// The loader's block-wise work against plain byte-by-byte answers: string
// arrays whose terminators fall on every side of the scan's block edges,
// and numbers of every width and count converted to host order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/header_internal.h"

namespace {

// Length of count strings from s by walking each byte; -1 past end.
int64_t reference(const std::string &buf, size_t from, uint64_t count) {
    size_t q = from;
    for (uint64_t n = 0; n < count; q++) {
        if (q == buf.size())
            return -1;
        if (buf[q] == '\0')
            n++;
    }
    return static_cast<int64_t>(q - from);
}

TEST(HeaderScan, StringArraysMatchAByteWalkAtEveryBlockEdge) {
    // Lengths that put terminators before, on and after 16- and 64-byte
    // edges, from every start within a block.
    const std::vector<std::vector<size_t>> shapes = {
        {0},          {15},         {16},     {63},     {64},       {65},
        {0, 0, 0, 0}, {3, 12, 47},  {200},    {1, 127}, {31, 32, 0}, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    };
    for (const auto &lens : shapes) {
        for (size_t from = 0; from < 70; from++) {
            std::string buf(from, 'p');
            for (size_t len : lens)
                buf += std::string(len, 'x') + '\0';
            for (size_t tail : {size_t(0), size_t(1), size_t(17), size_t(80)}) {
                std::string b = buf + std::string(tail, 'y');
                const char *p = b.data() + from, *end = b.data() + b.size();
                for (uint64_t count = 0; count <= lens.size() + 1; count++) {
                    int64_t want = reference(b, from, count);
                    EXPECT_EQ(hdrDataLength(ZOLTYPE_STRING_ARRAY, p, count, end), want)
                        << "from " << from << " count " << count << " strings " << lens.size()
                        << " tail " << tail;
                }
            }
        }
    }
}

TEST(HeaderScan, AStringWithoutTerminatorBeforeTheEndIsBad) {
    for (size_t len : {1, 15, 16, 17, 63, 64, 65, 130}) {
        std::string b(len, 'z');
        EXPECT_EQ(hdrDataLength(ZOLTYPE_STRING, b.data(), 1, b.data() + b.size()), -1) << len;
        EXPECT_EQ(hdrDataLength(ZOLTYPE_STRING_ARRAY, b.data(), 1, b.data() + b.size()), -1) << len;
    }
}

template <typename T> std::vector<T> values(size_t n, uint64_t seed) {
    std::vector<T> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<T>(seed * 0x9e3779b97f4a7c15ull + i * 0x0102030405060708ull);
    return v;
}

TEST(HeaderScan, NumbersOfEveryWidthAndCountLoadInHostOrder) {
    for (size_t n = 1; n <= 40; n++) {
        auto v16 = values<uint16_t>(n, 1);
        auto v32 = values<uint32_t>(n, 2);
        auto v64 = values<uint64_t>(n, 3);
        Header h = headerNew();
        // A byte first, so that the numbers sit at padded offsets.
        uint8_t b = 7;
        zoltd_s one;
        zoltdReset(&one);
        one.tag = 500; // before the others in tag order
        one.type = ZOLTYPE_INT8;
        one.count = 1;
        one.data = &b;
        ASSERT_EQ(headerPut(h, &one, HEADERPUT_DEFAULT), 1);
        ASSERT_EQ(headerPutUint16(h, ZOLTAG_FILEMODES, v16.data(), static_cast<uint32_t>(n)), 1);
        ASSERT_EQ(headerPutUint32(h, ZOLTAG_FILESIZES, v32.data(), static_cast<uint32_t>(n)), 1);
        ASSERT_EQ(headerPutUint64(h, ZOLTAG_LONGFILESIZES, v64.data(), static_cast<uint32_t>(n)), 1);
        size_t len = 0;
        void *blob = headerUnloadBlob(h, &len);
        headerFree(h);
        ASSERT_NE(blob, nullptr);
        h = headerLoad(blob, len);
        ASSERT_NE(h, nullptr);
        zoltd_s td;
        ASSERT_EQ(headerGet(h, ZOLTAG_FILEMODES, &td, HEADERGET_MINMEM), 1);
        EXPECT_EQ(std::memcmp(td.data, v16.data(), 2 * n), 0) << n;
        zoltdFreeData(&td);
        ASSERT_EQ(headerGet(h, ZOLTAG_FILESIZES, &td, HEADERGET_MINMEM), 1);
        EXPECT_EQ(std::memcmp(td.data, v32.data(), 4 * n), 0) << n;
        zoltdFreeData(&td);
        ASSERT_EQ(headerGet(h, ZOLTAG_LONGFILESIZES, &td, HEADERGET_MINMEM), 1);
        EXPECT_EQ(std::memcmp(td.data, v64.data(), 8 * n), 0) << n;
        zoltdFreeData(&td);
        headerFree(h);
    }
}

} // namespace
