// ASCII armor: writing, reading back, and every decoder result from a
// table of damaged texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zolmem.h"
#include "core/zolpgp.h"

namespace {

// The armor text is copied into a string so that the buffer from pgpArmorWrap can be released here
// with zolFree.
std::string wrap(int kind, const std::vector<uint8_t> &data) {
    char *t = pgpArmorWrap(kind, data.data(), data.size());
    std::string s = t;
    zolFree(t);
    return s;
}

std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> v(n);
    // The same bytes on every run: 11, 48, 85 and so on, modulo 256. As 37 is odd, 256 bytes in a
    // row take every value once.
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i * 37 + 11);
    return v;
}

// Changes the first match only. If from is missing, the failure is recorded and then replace
// throws std::out_of_range, because npos lies past the end.
std::string replaced(std::string s, const std::string &from, const std::string &to) {
    size_t pos = s.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    return s.replace(pos, from.size(), to);
}

TEST(Armor, WrapLayout) {
    // 48 bytes make exactly 64 base64 characters (48 / 3 * 4), a full line without "=" fill.
    std::string t = wrap(PGPARMOR_PUBKEY, bytes(48));
    std::string head = "-----BEGIN PGP PUBLIC KEY BLOCK-----\nVersion: zol-4.8.1 (NSS-3)\n\n";
    ASSERT_EQ(t.substr(0, head.size()), head);
    std::string rest = t.substr(head.size());
    // One body line of 64 characters, the checksum line, the END line.
    size_t nl = rest.find('\n');
    EXPECT_EQ(nl, 64u);
    EXPECT_EQ(rest.substr(nl + 1, 1), "=");
    // The checksum line is "=" and 4 characters, so its newline stands at nl + 6.
    EXPECT_EQ(rest.substr(nl + 6), "\n-----END PGP PUBLIC KEY BLOCK-----\n");
    EXPECT_NE(wrap(PGPARMOR_SIGNATURE, bytes(3)).find("-----END PGP SIGNATURE-----\n"),
              std::string::npos);
}

TEST(Armor, RoundTrip) {
    // 1, 2 and 3 bytes give each form of base64 ending, 47 to 49 lie around one full line, and
    // 1000 needs many lines.
    for (size_t n : {1u, 2u, 3u, 47u, 48u, 49u, 1000u}) {
        std::vector<uint8_t> data = bytes(n);
        uint8_t *pkt = nullptr;
        size_t len = 0;
        ASSERT_EQ(pgpParseArmor(wrap(PGPARMOR_PUBKEY, data).c_str(), &pkt, &len),
                  PGPARMOR_PUBKEY_BLOCK)
            << n;
        EXPECT_EQ(std::vector<uint8_t>(pkt, pkt + len), data) << n;
        zolFree(pkt);
    }
}

TEST(Armor, DecoderResults) {
    const std::string good = wrap(PGPARMOR_PUBKEY, bytes(100));
    // The first 20 characters after the blank line that ends the headers. The "bad body" case
    // swaps the first of them for "!", which is not a base64 character.
    const std::string body = good.substr(good.find("\n\n") + 2, 20);
    const std::string crcLine = good.substr(good.find("\n=") + 1, 5);
    std::string otherCrc = crcLine;
    // The last character becomes another valid base64 character, so the checksum still decodes but
    // has a different value. That separates the CRC_CHECK result from CRC_DECODE.
    otherCrc[4] = otherCrc[4] == 'A' ? 'B' : 'A';
    std::string crlf;
    for (char c : good)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string noFinalNewline = good.substr(0, good.size() - 1);
    // A signature block ahead of the key is passed over, and alone it gives NONE, as does a key
    // block with an unknown header line or no checksum line. Empty or binary input gives ERROR
    // instead.
    struct Case {
        const char *what;
        std::string text;
        int want;
    } cases[] = {
        {"good", good, PGPARMOR_PUBKEY_BLOCK},
        {"CRLF line ends", crlf, PGPARMOR_PUBKEY_BLOCK},
        {"no newline after END", noFinalNewline, PGPARMOR_PUBKEY_BLOCK},
        {"signature block first", wrap(PGPARMOR_SIGNATURE, bytes(10)) + good,
         PGPARMOR_PUBKEY_BLOCK},
        {"text around it", "Here is my key:\n\n" + good + "\nbye\n", PGPARMOR_PUBKEY_BLOCK},
        {"comment header", replaced(good, "Version: zol-4.8.1 (NSS-3)\n", "Comment: x\nHash: y\n"),
         PGPARMOR_PUBKEY_BLOCK},
        {"binary packet", "\x99\x01\x0d", PGPARMOR_ERROR},
        {"empty", "", PGPARMOR_ERROR},
        {"no BEGIN line", "just text\n", PGPARMOR_NONE},
        {"only a signature block", wrap(PGPARMOR_SIGNATURE, bytes(10)), PGPARMOR_NONE},
        {"unknown header line", replaced(good, "Version:", "Bogus:"), PGPARMOR_NONE},
        {"no checksum line", replaced(good, crcLine + "\n", ""), PGPARMOR_NONE},
        {"unknown kind", "-----BEGIN PGP FOO-----\n", PGPARMOR_ERR_UNKNOWN_ARMOR_TYPE},
        {"END line missing", replaced(good, "-----END PGP PUBLIC KEY BLOCK-----\n", "x\n"),
         PGPARMOR_ERR_NO_END_PGP},
        {"END without dashes",
         replaced(good, "-----END PGP PUBLIC KEY BLOCK-----", "-----END PGP PUBLIC KEY BLOCK"),
         PGPARMOR_ERR_NO_END_PGP},
        {"END of another kind",
         replaced(good, "-----END PGP PUBLIC KEY BLOCK-----", "-----END PGP SIGNATURE-----"),
         PGPARMOR_NONE},
        {"bad checksum text", replaced(good, crcLine, "=!!!!"), PGPARMOR_ERR_CRC_DECODE},
        {"bad body", replaced(good, body, "!" + body.substr(1)), PGPARMOR_ERR_BODY_DECODE},
        {"checksum differs", replaced(good, crcLine, otherCrc), PGPARMOR_ERR_CRC_CHECK},
    };
    for (const Case &c : cases) {
        // Starts as a non-null junk pointer, so the check below proves that a failed parse sets it
        // to null. It must not be freed in that case.
        uint8_t *pkt = reinterpret_cast<uint8_t *>(1);
        size_t len = 99;
        EXPECT_EQ(pgpParseArmor(c.text.c_str(), &pkt, &len), c.want) << c.what;
        if (c.want == PGPARMOR_PUBKEY_BLOCK) {
            // On success the packet belongs to the caller, who releases it with zolFree.
            EXPECT_EQ(std::vector<uint8_t>(pkt, pkt + len), bytes(100)) << c.what;
            zolFree(pkt);
        } else {
            EXPECT_EQ(pkt, nullptr) << c.what;
        }
    }
    // Null text is refused with an error even when both output pointers are null.
    EXPECT_EQ(pgpParseArmor(nullptr, nullptr, nullptr), PGPARMOR_ERROR);
}

} // namespace
