// Base64 against RFC 4648 vectors, line layout, the decode status table and
// the RFC 4880 CRC-24.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/base64.h"
#include "core/zolmem.h"

namespace {

// Checks the encoder, the decoder and the CRC helper against known values. The helper here encodes
// a string and turns a null result into visible text, freeing the buffer before it returns. The
// decoder hands its result back through out parameters, and the tests free that buffer after a
// successful status.
std::string enc(const std::string &in, int linelen) {
    char *s = b64Encode(in.data(), in.size(), linelen);
    std::string r = s ? s : "(null)";
    zolFree(s);
    return r;
}

TEST(Base64, Rfc4648Vectors) {
    const char *vec[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                            {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
    for (auto &v : vec) {
        EXPECT_EQ(enc(v[0], 0), v[1]);
        void *out = nullptr;
        size_t len = 0;
        ASSERT_EQ(b64Decode(v[1], &out, &len), 0);
        EXPECT_EQ(std::string(static_cast<char *>(out), len), v[0]);
        zolFree(out);
    }
}

TEST(Base64, LineLayout) {
    EXPECT_EQ(b64Encode(nullptr, 3, 0), nullptr);
    std::string data(100, 'x');
    // A length of -1 selects the default layout: 100 bytes split as 48, 48 and 4, giving lines of
    // 64, 64 and 8 characters.
    std::string e = enc(data, -1);
    // 48 input bytes per 64-character line; the last line ends in "\n" too.
    ASSERT_EQ(e.size(), 64 + 1 + 64 + 1 + 8 + 1);
    EXPECT_EQ(e[64], '\n');
    EXPECT_EQ(e[129], '\n');
    EXPECT_EQ(e.back(), '\n');
    // A line length of 70 gives lines of 68.
    e = enc(std::string(60, 'y'), 70);
    EXPECT_EQ(e.find('\n'), 68u);
    EXPECT_EQ(enc("abc", 0), "YWJj");
    // 3 is shorter than one four-character group, and the output is unbroken, as with 0.
    EXPECT_EQ(enc("abc", 3), "YWJj");
}

TEST(Base64, DecodeStatusTable) {
    struct Case {
        const char *text;
        int status;
        const char *want;
    } cases[] = {
        {"Zm9v\nYmFy\n", 0, "foobar"},
        {" Z m 9 v ", 0, "foo"},
        {"Zg==", 0, "f"},
        {"Zm9", 2, nullptr},
        {"Zm9v!", 3, nullptr},
        {"Zm\xc3\xa9v", 2, nullptr}, // bytes >= 128 are skipped
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        // Preset to junk so that the checks below prove a failed decode stores a null pointer
        // rather than leaving the argument alone.
        void *out = reinterpret_cast<void *>(1);
        size_t len = 99;
        // Status 2 is an incomplete group: "Zm9" has three characters, and so has the case whose
        // two high bytes are skipped. Status 3 is a character outside the alphabet.
        EXPECT_EQ(b64Decode(c.text, &out, &len), c.status) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(std::string(static_cast<char *>(out), len), c.want);
            zolFree(out);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    void *out = nullptr;
    size_t len = 0;
    EXPECT_EQ(b64Decode(nullptr, &out, &len), 1);
}

TEST(Base64, Crc24) {
    // With no input the CRC stays at its initial value.
    char *c = b64Crc(nullptr, 0);
    EXPECT_STREQ(c, "twTO"); // B7 04 CE
    zolFree(c);
    // RFC 4880 CRC-24 of "123456789" is 0x21CF02.
    const unsigned char digits[] = "123456789";
    // The length 9 leaves out the array's terminating NUL.
    c = b64Crc(digits, 9);
    unsigned char want[3] = {0x21, 0xCF, 0x02};
    char *w = b64Encode(want, 3, 0);
    EXPECT_STREQ(c, w);
    zolFree(c);
    zolFree(w);
}

} // namespace
