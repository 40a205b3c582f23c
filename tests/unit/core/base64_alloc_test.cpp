// Base64 buffers come from the project's allocator: released with zolFree,
// and a request it cannot meet takes its failure path rather than a quiet
// NULL that a caller might read as "nothing to encode".
#include <gtest/gtest.h>

#include <cstring>

#include "core/base64.h"
#include "core/zolmem.h"

TEST(Base64Allocator, BuffersAreReleasedWithZolFree) {
    char *text = b64Encode("foobar", 6, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Zm9vYmFy");
    void *data = nullptr;
    size_t len = 0;
    ASSERT_EQ(b64Decode(text, &data, &len), 0);
    ASSERT_EQ(len, 6u);
    EXPECT_EQ(memcmp(data, "foobar", 6), 0);
    zolFree(data);
    zolFree(text);
    char *crc = b64Crc(reinterpret_cast<const unsigned char *>("x"), 1);
    ASSERT_NE(crc, nullptr);
    EXPECT_EQ(strlen(crc), 4u);
    zolFree(crc);
}

TEST(Base64Allocator, AnUnmetRequestTakesTheAllocatorsFailurePath) {
    static const unsigned char byte = 0;
    // Nothing is read before the output buffer is asked for.
    EXPECT_EXIT(b64Encode(&byte, size_t(1) << 60, 0), testing::ExitedWithCode(1),
                "memory alloc \\([0-9]+ bytes\\) returned NULL");
}
