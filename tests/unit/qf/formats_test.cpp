// The output formats against containers of every class, with widths.
#include <gtest/gtest.h>

#include "qf_helpers.h"

using namespace qftest;

namespace {

// One rendering. The width is the front of a printf conversion, from the percent sign up to but
// not including the letter, so "%" alone means no padding.
struct Case {
    const char *format;
    Value value;
    const char *width;
    const char *want;
};

TEST(OutputFormats, Table) {
    // Integers print unsigned at their own size, so a 16-bit 65535 stays 65535. In depflags 2 is
    // "<", 4 is ">" and 8 is "=": 12 is 4 + 8 and gives ">=", 14 gives "<>=". Hex keeps all 64
    // bits, but day uses only the low 32, so 2^32 + 86400 is the second of January 1970. In
    // shescape the padding of a string goes inside the quotes, as in 'a b ', and xml ignores the
    // width for strings. A value of the wrong class yields a text in parentheses.
    const Case cases[] = {
        {"string", Value::num(ZOLTYPE_INT32, {4294967295u}), "%", "4294967295"},
        {"string", Value::num(ZOLTYPE_INT16, {65535}), "%", "65535"},
        {"string", Value::num(ZOLTYPE_CHAR, {200}), "%", "200"},
        {"string", Value::bin(std::string("\x00\x01\xab\xff\x10\x20\x30\x7f", 8)), "%", "0001abff1020307f"},
        {"string", Value::str("abc"), "%-5", "abc  "},
        {"string", Value::str("abc"), "%5", "  abc"},
        {"string", Value::str("abcdef"), "%.2", "ab"},
        {"string", Value::num(ZOLTYPE_INT32, {42}), "%05", "00042"},
        {"string", Value::num(ZOLTYPE_INT32, {42}), "%-+5", "42   "},
        // A width text that is no width is ignored, never handed to printf.
        {"string", Value::str("abc"), "%n", "abc"},
        {"string", Value::str("abc"), "%s%s%s", "abc"},
        {"string", Value::num(ZOLTYPE_INT32, {7}), "%*", "7"},
        {"string", Value::num(ZOLTYPE_NULL, {}), "%", "(unknown type)"},
        {"depflags", Value::num(ZOLTYPE_INT32, {0}), "%", ""},
        {"depflags", Value::num(ZOLTYPE_INT32, {12}), "%", ">="},
        {"depflags", Value::num(ZOLTYPE_INT32, {10}), "%", "<="},
        {"depflags", Value::num(ZOLTYPE_INT32, {14}), "%3", "<>="},
        {"depflags", Value::str("x"), "%", "(not a number)"},
        {"deptype", Value::num(ZOLTYPE_INT32, {0}), "%", "manual"},
        {"deptype", Value::num(ZOLTYPE_INT32, {0x4600}), "%", "pre,post,auto"},
        {"deptype", Value::num(ZOLTYPE_INT32, {0x1000140 | 0x8000}), "%", "interp,zollib,auto,prereq"},
        {"fflags", Value::num(ZOLTYPE_INT32, {0x21}), "%", "cs"},
        {"fflags", Value::num(ZOLTYPE_INT32, {0x1ff}), "%", "dcsmnglr"},
        {"vflags", Value::num(ZOLTYPE_INT32, {0x1ff}), "%", "5SLTDUGMP"},
        {"vflags", Value::num(ZOLTYPE_INT32, {0}), "%3", "   "},
        {"perms", Value::num(ZOLTYPE_INT16, {0100755}), "%", "-rwxr-xr-x"},
        {"permissions", Value::num(ZOLTYPE_INT16, {044750}), "%-12", "drwsr-x---  "},
        {"perms", Value::num(ZOLTYPE_INT32, {0xffffffff}), "%", "?rwsrwsrwt"},
        {"perms", Value::str("x"), "%", "(not a number)"},
        {"triggertype", Value::num(ZOLTYPE_INT32, {0x10000}), "%", "in"},
        {"triggertype", Value::num(ZOLTYPE_INT32, {0x2070000}), "%", "prein"},
        {"triggertype", Value::num(ZOLTYPE_INT32, {0x40000}), "%", "postun"},
        {"triggertype", Value::num(ZOLTYPE_INT32, {0}), "%", ""},
        {"xml", Value::str(""), "%", "\t<string/>"},
        {"xml", Value::str("a<b"), "%", "\t<string>a&lt;b</string>"},
        {"xml", Value::str("x>&y"), "%20", "\t<string>x&gt;&amp;y</string>"},
        {"xml", Value::num(ZOLTYPE_INT32, {5}), "%", "\t<integer>5</integer>"},
        {"xml", Value::bin("abc"), "%", "\t<base64>YWJj\n</base64>"},
        {"xml", Value::num(ZOLTYPE_NULL, {}), "%", "(invalid xml type)"},
        {"octal", Value::num(ZOLTYPE_INT32, {8}), "%", "10"},
        {"octal", Value::num(ZOLTYPE_INT32, {8}), "%#", "010"},
        {"hex", Value::num(ZOLTYPE_INT64, {(1ull << 32) + 1}), "%", "100000001"},
        {"hex", Value::num(ZOLTYPE_INT32, {255}), "%#06", "0x00ff"},
        {"hex", Value::bin("x"), "%", "(not a number)"},
        {"date", Value::num(ZOLTYPE_INT32, {0}), "%", "Thu Jan  1 00:00:00 1970"},
        {"day", Value::num(ZOLTYPE_INT32, {86400 * 365}), "%", "Fri Jan 01 1971"},
        {"day", Value::num(ZOLTYPE_INT64, {(1ull << 32) + 86400}), "%", "Fri Jan 02 1970"},
        {"date", Value::str("x"), "%", "(not a number)"},
        {"shescape", Value::str("it's"), "%", "'it'\\''s'"},
        {"shescape", Value::num(ZOLTYPE_INT32, {3}), "%2", " 3"},
        {"shescape", Value::str("a b"), "%-4", "'a b '"},
        {"shescape", Value::bin("ab"), "%", "(invalid type)"},
        {"arraysize", Value::num(ZOLTYPE_INT32, {1, 2, 3}), "%", "3"},
        {"arraysize", Value::bin("twenty bytes........"), "%", "1"},
        {"arraysize", Value::strs(ZOLTYPE_STRING_ARRAY, {"a", "b"}), "%3", "  2"},
        {"fstate", Value::num(ZOLTYPE_INT32, {0}), "%", "normal"},
        {"fstate", Value::num(ZOLTYPE_INT32, {2}), "%", "not installed"},
        {"fstate", Value::num(ZOLTYPE_INT32, {4}), "%", "wrong color"},
        {"fstate", Value::num(ZOLTYPE_INT32, {0xffffffff}), "%", "missing"},
        {"fstate", Value::num(ZOLTYPE_INT32, {5}), "%", "(unknown)"},
        {"base64", Value::bin("foobar"), "%", "Zm9vYmFy\n"},
        {"base64", Value::str("foobar"), "%", "(not a blob)"},
        {"pgpsig", Value::str("x"), "%", "(not a blob)"},
    };
    // The failure text names format and width, because many rows share a format. Some rows pin
    // precedence: trigger value 0x2070000 contains the bits of both "in" and "postun", yet only
    // "prein" is printed. In fflags nine set bits give eight letters, so one of them has no
    // letter.
    for (const Case &c : cases)
        EXPECT_EQ(render(c.format, c.value, c.width), c.want) << c.format << " " << c.width;
}

TEST(OutputFormats, CurrentElementOfArrays) {
    Value nums = Value::num(ZOLTYPE_INT32, {1, 2, 3});
    // The last argument is a zero-based index, so 2 selects the third number. The formatter
    // renders that one element, not the whole array.
    EXPECT_EQ(render("string", nums, "%", 2), "3");
    Value names = Value::strs(ZOLTYPE_STRING_ARRAY, {"a", "b"});
    EXPECT_EQ(render("string", names, "%", 1), "b");
    // A STRING is its own single element whatever the index.
    EXPECT_EQ(render("string", Value::str("s"), "%", 0), "s");
}

TEST(OutputFormats, WidthsAreCapped) {
    // Twenty nines do not fit in 64 bits, so the parser has to cope with overflow as well as with
    // a merely large number. Either way the result stops at 4096 characters.
    std::string s = render("string", Value::str("x"), "%99999999999999999999");
    EXPECT_EQ(s.size(), 4096u);
    // A precision pads an integer with zeros, so it can inflate the output just as a width does
    // and needs the same cap.
    s = render("string", Value::num(ZOLTYPE_INT32, {1}), "%.100000");
    EXPECT_EQ(s.size(), 4096u);
}

TEST(OutputFormats, LookUp) {
    // Both names must lead to the same entry, and lookup by number must reach it too. The numbers
    // are part of the interface, so reordering the formats must not change them.
    EXPECT_EQ(headerFormatByName("perms"), headerFormatByName("permissions"));
    EXPECT_EQ(headerFormatByNumber(6), headerFormatByName("perms"));
    EXPECT_EQ(headerFormatByNumber(0), headerFormatByName("string"));
    EXPECT_EQ(headerFormatByNumber(15), headerFormatByName("deptype"));
    EXPECT_EQ(headerFormatByNumber(99), nullptr);
    EXPECT_EQ(headerFormatByName("String"), nullptr); // byte-wise
    EXPECT_EQ(headerFormatByName(""), nullptr);

    Value v = Value::num(ZOLTYPE_INT32, {255});
    char *err = nullptr;
    // An unknown number gives null and sets the message, which is not freed here. A successful
    // call returns a string that the caller releases with zolFree.
    EXPECT_EQ(zoltdFormat(v.td(), 99, &err), nullptr);
    EXPECT_STREQ(err, "Unknown format");
    char *s = zoltdFormat(v.td(), 10, &err);
    // Number 10 selects hex: 255 becomes "ff".
    EXPECT_STREQ(s, "ff");
    zolFree(s);
}

} // namespace

namespace {

// A version 3 RSA/SHA-1 signature packet made at time 0 by key
// 0102030405060708, with the given packet header in front.
std::string v3Signature(const std::string &packetHeader) {
    // The body is 22 bytes long, 0x16, and the packet headers in the test below state that length.
    // Adding or removing a byte here means changing each of them. The brace list keeps the zero
    // bytes, at which a string literal would end.
    std::string body = {3, 5, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 0x12, 0x34, 0x00, 0x08, 0x55};
    return packetHeader + body;
}

TEST(OutputFormats, OpenPgp) {
    // One text for all valid rows, since the way the length is encoded must not affect what is
    // printed.
    const char *summary = "RSA/SHA1, Thu Jan  1 00:00:00 1970, Key ID 0102030405060708";
    // Headers with a zero byte pass their size explicitly, because construction from a bare
    // literal stops at the first zero. The row with 0x17 claims 23 bytes where 22 follow, so it is
    // refused instead of being read past the end. Rows cut off inside the length itself are
    // refused as well.
    struct Case {
        std::string data;
        const char *want;
    } cases[] = {
        {v3Signature("\x88\x16"), summary},                     // old format, one length byte
        {v3Signature(std::string("\x89\x00\x16", 3)), summary}, // old format, two length bytes
        {v3Signature(std::string("\xc2\x16", 2)), summary},     // new format
        {v3Signature(std::string("\xc2\xff\x00\x00\x00\x16", 6)), summary},
        {v3Signature("\x88\x17"), "(not an OpenPGP signature)"},   // runs past the data
        {v3Signature("\x98\x16"), "(not an OpenPGP signature)"},   // a public-key packet
        {v3Signature("\x08\x16"), "(not an OpenPGP signature)"},   // no packet header
        {std::string("\xc2\xc0", 2), "(not an OpenPGP signature)"}, // two-byte length cut off
        {std::string("\xc2\xff\x00", 3), "(not an OpenPGP signature)"},
        {std::string("\x8a\x00\x00", 3), "(not an OpenPGP signature)"},
        {std::string("\x88\x03\x07\x00\x00", 5), "(not an OpenPGP signature)"}, // unparsable body
        {"", "(not an OpenPGP signature)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(render("pgpsig", Value::bin(c.data)), c.want);

    std::string armor = render("armor", Value::bin("sig"));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // A blob is armored as a signature, a string array as a public key.
    EXPECT_EQ(armor.rfind("-----BEGIN PGP SIGNATURE-----\n", 0), 0u) << armor;
    armor = render("armor", Value::strs(ZOLTYPE_STRING_ARRAY, {"Zm9v YmFy"}));
    EXPECT_EQ(armor.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----\n", 0), 0u) << armor;
    // The blank inside the input is gone and the text stands on a line of its own, so white space
    // in base64 input is tolerated and not copied through.
    EXPECT_NE(armor.find("\nZm9vYmFy\n"), std::string::npos) << armor;
    EXPECT_EQ(render("armor", Value::str("not base64!")), "(not base64)");
    EXPECT_EQ(render("armor", Value::num(ZOLTYPE_INT32, {1})), "(invalid type)");
    // Valid base64 does not help here: the class of the value is refused before its content
    // matters.
    EXPECT_EQ(render("armor", Value::strs(ZOLTYPE_I18NSTRING, {"Zm9v"})), "(invalid type)");
}

} // namespace
