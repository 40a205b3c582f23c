/*
 * Turns bytes into base64 text, with optional line breaks, and back, and computes a 24-bit
 * checksum that can itself be written as base64. Encoding works out the output size first, then
 * fills one buffer line by line through encodeGroups. Decoding reads the text twice: the first
 * pass rejects bad input before anything is allocated, so the second can convert without checking
 * again.
 */
#include "core/base64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/zolmem.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decodeValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Spaces, control characters and bytes from 128 up are skipped by the decoder rather than
// rejected. 127 passes here and then fails in decodeValue.
inline bool isSignificant(unsigned char c) { return c > 32 && c < 128; }

char *encodeGroups(const unsigned char *in, size_t len, char *out) {
    while (len >= 3) {
        *out++ = kAlphabet[in[0] >> 2];
        *out++ = kAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        *out++ = kAlphabet[((in[1] & 0x0f) << 2) | (in[2] >> 6)];
        *out++ = kAlphabet[in[2] & 0x3f];
        in += 3;
        len -= 3;
    }
    // Only a short final group is padded: the single byte 77 ("M") gives the values 19 and 16, so
    // "TQ==".
    if (len == 1) {
        *out++ = kAlphabet[in[0] >> 2];
        *out++ = kAlphabet[(in[0] & 0x03) << 4];
        *out++ = '=';
        *out++ = '=';
    } else if (len == 2) {
        *out++ = kAlphabet[in[0] >> 2];
        *out++ = kAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        *out++ = kAlphabet[(in[1] & 0x0f) << 2];
        *out++ = '=';
    }
    return out;
}

} // namespace

char *b64Encode(const void *data, size_t len, int linelen) {
    if (!data)
        return nullptr;
    if (linelen < 0)
        linelen = 64;
    size_t groups = static_cast<size_t>(linelen) / 4;
    // All sizes in 64-bit: the encoded form is 4/3 of the input.
    uint64_t encLen = ((static_cast<uint64_t>(len) + 2) / 3) * 4;
    uint64_t outLen = encLen;
    // One newline per full line and one for a possible partial line: 100 bytes at length 64 give
    // 136 characters, 136 / 64 + 1 = 3 newlines, and 140 bytes with the NUL.
    if (groups > 0)
        outLen += encLen / (4 * groups) + 1;
    outLen += 1;
    if (outLen > SIZE_MAX / 2)
        return nullptr;
    char *out = static_cast<char *>(zolMalloc(static_cast<size_t>(outLen)));
    const unsigned char *in = static_cast<const unsigned char *>(data);
    char *t = out;
    if (len > 0) {
        // Chunks are whole 3-byte groups, so padding can occur only at the very end of the text; a
        // line of 64 characters carries 48 bytes.
        size_t chunk = groups > 0 ? 3 * groups : len;
        while (len > 0) {
            size_t n = len < chunk ? len : chunk;
            t = encodeGroups(in, n, t);
            in += n;
            len -= n;
            if (groups > 0)
                *t++ = '\n';
        }
    }
    *t = '\0';
    return out;
}

int b64Decode(const char *in, void **data, size_t *len) {
    if (data)
        *data = nullptr;
    if (len)
        *len = 0;
    if (!in)
        return 1;
    size_t count = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in); *p; p++) {
        if (!isSignificant(*p))
            continue;
        if (*p != '=' && decodeValue(*p) < 0)
            return 3;
        count++;
    }
    if (count % 4 != 0)
        return 2;
    // The extra byte keeps the request above zero for text without significant characters.
    size_t outMax = count / 4 * 3 + 1;
    unsigned char *out = static_cast<unsigned char *>(zolMalloc(outMax));
    size_t n = 0;
    uint32_t acc = 0;
    int have = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in); *p; p++) {
        if (!isSignificant(*p) || *p == '=')
            continue;
        acc = (acc << 6) | static_cast<uint32_t>(decodeValue(*p));
        if (++have == 4) {
            out[n++] = static_cast<unsigned char>(acc >> 16);
            out[n++] = static_cast<unsigned char>(acc >> 8);
            out[n++] = static_cast<unsigned char>(acc);
            acc = 0;
            have = 0;
        }
    }
    // A final group of 2 or 3 characters gives 1 or 2 bytes; a lone
    // character carries less than one byte and gives none.
    if (have == 2) {
        // Two characters hold 12 bits, of which the low 4 are filler: "TQ" gives 19 * 64 + 16 =
        // 1232, and 1232 >> 4 is 77, the byte "M".
        out[n++] = static_cast<unsigned char>(acc >> 4);
    } else if (have == 3) {
        out[n++] = static_cast<unsigned char>(acc >> 10);
        out[n++] = static_cast<unsigned char>(acc >> 2);
    }
    if (data)
        *data = out;
    else
        zolFree(out);
    if (len)
        *len = n;
    return 0;
}

uint32_t b64Crc24(const unsigned char *data, size_t len) {
    uint32_t crc = 0xB704CE;
    for (size_t i = 0; i < len; i++) {
        crc ^= static_cast<uint32_t>(data[i]) << 16;
        for (int j = 0; j < 8; j++) {
            crc <<= 1;
            // A bit shifted out to position 24 triggers the XOR; the constant has that bit set
            // too, so crc falls back to 24 bits.
            if (crc & 0x1000000)
                crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

char *b64Crc(const unsigned char *data, size_t len) {
    uint32_t crc = b64Crc24(data, len);
    // The highest byte goes first. Three bytes make exactly four characters, so no padding
    // appears, and line length 0 leaves out the newline.
    unsigned char bytes[3] = {static_cast<unsigned char>(crc >> 16),
                              static_cast<unsigned char>(crc >> 8),
                              static_cast<unsigned char>(crc)};
    return b64Encode(bytes, 3, 0);
}
