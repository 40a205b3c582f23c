// Query formats expanded against small headers: literal text and escapes,
// tag references, arrays and their size rules, "=" and "#", conditionals,
// the all-tags and XML forms, and every error text.
#include <gtest/gtest.h>

#include "qf_helpers.h"

using namespace qftest;

namespace {

// foo-1.0-2.i386 as a package header with its immutable region: two files
// (/etc/a and /usr/bin/b) but three file sizes, no epoch.
const char *kFoo = R"({"region": 63, "entries": [
  [1000, "STRING", "foo"], [1001, "STRING", "1.0"], [1002, "STRING", "2"],
  [1022, "STRING", "i386"], [1044, "STRING", "foo-1.0-2.src.zol"],
  [1117, "STRING_ARRAY", ["a", "b"]], [1118, "STRING_ARRAY", ["/usr/bin/", "/etc/"]],
  [1116, "INT32", [1, 0]], [1028, "INT32", [10, 20, 30]], [1009, "INT32", [4294967295]],
  [1030, "INT16", [33261, 16832]]
]})";

// EXPECT_NE is used because ASSERT_NE needs a function that returns void. Each call loads a new
// header, so a test may add tags to its own.
HeaderPtr fooHeader() {
    HeaderPtr h = loadBlob(kFoo);
    EXPECT_NE(h.get(), nullptr);
    return h;
}

struct Case {
    const char *format;
    const char *want; // output, or "error: " and the error text
};

// Directory indexes 1 and 0 give /etc/a and /usr/bin/b, two elements, which clash with the three
// file sizes. A nested array runs in full for every outer element: sizes 10, 20 and 30, each
// followed by the indexes 1 and 0, give "10.1.0", "20.1.0" and "30.1.0". An outer array that holds
// just an inner array and literal text has nothing to count and prints nothing.
TEST(QueryFormat, Table) {
    // The doubled backslashes reach the formatter as single ones, so the escapes tested are its
    // own. An unknown tag is an error in a reference but merely false in a condition, and a
    // missing value prints "(none)" by itself yet nothing within brackets. A failed parse gives no
    // partial output: "abc]" yields the error without "abc".
    const Case cases[] = {
        {"%{NAME}-%{VERSION}\\n", "foo-1.0\n"},
        {"100%% \\t\\q\\\\\\[\\]\\}", "100% \tq\\[]}"},
        {"\\a\\b\\f\\r\\v", "\a\b\f\r\v"},
        {"end\\", "end\\"},
        {"{plain|text:?", "{plain|text:?"},
        {"%{name} %{N} %{ZOLTAG_NAME}", "foo foo foo"},
        {"%{zoltag_name}", "error: unknown tag"},
        {"%{NOSUCHTAG}", "error: unknown tag"},
        {"%{NAME:nosuchformat}", "error: unknown tag"},
        {"%{NAME:}", "error: empty tag format"},
        {"%{:}", "error: empty tag format"},
        {"%{}", "error: empty tag name"},
        {"%{=}", "error: empty tag name"},
        {"%NAME", "error: missing { after %"},
        {"%-20%{NAME}", "error: missing { after %"},
        {"%{NAME", "error: missing } after %{"},
        {"%{EPOCH}", "(none)"},
        {"[%{EPOCH}]", ""},
        {"%10{EPOCH}|", "(none)|"},
        {"%{Packages}", "(none)"},
        {"x%{*}", "x(none)"},
        {"%-6{NAME}|%6{NAME}|%.2{NAME}", "foo   |   foo|fo"},
        {"%{SIZE} %{SIZE:hex} %08{SIZE:octal}", "4294967295 ffffffff 37777777777"},
        {"%x{NAME}", "error: invalid field width"},
        {"%5d{NAME}", "error: invalid field width"},
        {"[%{FILENAMES}\\n]", "/etc/a\n/usr/bin/b\n"},
        {"[%{=NAME} %{FILENAMES}\\n]", "foo /etc/a\nfoo /usr/bin/b\n"},
        {"[%{FILEMODES:perms} %{FILENAMES}\\n]", "-rwxr-xr-x /etc/a\ndrwx------ /usr/bin/b\n"},
        {"[%{FILENAMES} %{FILESIZES}\\n]", "error: array iterator used with different sized arrays"},
        // A single value before a longer array passes and repeats; after
        // it, it fails. STRING values pass in any place.
        {"[%{SIZE}:%{FILESIZES} ]", "4294967295:10 4294967295:20 4294967295:30 "},
        {"[%{FILESIZES}:%{SIZE} ]", "error: array iterator used with different sized arrays"},
        {"[%{FILESIZES}:%{ARCH} ]", "10:i386 20:i386 30:i386 "},
        {"[%{FILESIZES}%|EPOCH?{e}:{-}|]", "10-20-30-"},
        {"[[%{FILENAMES}]\\n]", ""},
        {"[%{FILESIZES}[.%{DIRINDEXES}]\\n]", "10.1.0\n20.1.0\n30.1.0\n"},
        {"%{#FILENAMES} %{#NAME} %{#FILESIZES} %{#EPOCH}", "2 1 3 (none)"},
        {"%{FILESIZES} %{=FILESIZES}", "10 10"},
        {"%|EPOCH?{%{EPOCH}:}|%{VERSION}", "1.0"},
        {"%|EPOCH?{yes}:{no}|%|NAME?{yes}:{no}|%|NOSUCHTAG?{yes}:{no}|", "noyesno"},
        {"%|FILENAMES?{[%{FILENAMES} ]}|", "/etc/a /usr/bin/b "},
        {"%|EPOCH", "error: ? expected in expression"},
        {"%|EPOCH?x}|", "error: { expected after ? in expression"},
        {"%|EPOCH?{x", "error: } expected in expression"},
        {"%|EPOCH?{x}y|", "error: : expected following ? subexpression"},
        {"%|EPOCH?{x}", "error: : expected following ? subexpression"},
        {"%|EPOCH?{x}:y}|", "error: { expected after : in expression"},
        {"%|EPOCH?{x}:{y}", "error: | expected at end of expression"},
        {"%|EPOCH?{x}:{y", "error: } expected in expression"},
        {"%|NAME?{a]}|", "error: unexpected ]"},
        {"abc]", "error: unexpected ]"},
        {"[abc", "error: ] expected at end of array"},
        {"[%{NAME}", "error: ] expected at end of array"},
        {"a}b", "error: unexpected }"},
    };
    // One header serves all rows, so they rely on an expansion leaving it unchanged.
    HeaderPtr h = fooHeader();
    for (const Case &c : cases)
        EXPECT_EQ(expand(h.get(), c.format), c.want) << c.format;
}

TEST(QueryFormat, EpochConditional) {
    HeaderPtr h = fooHeader();
    putU32(h.get(), ZOLTAG_EPOCH, {2});
    // The format that gave "1.0" in the table now takes its first branch and puts "2:" in front.
    EXPECT_EQ(expand(h.get(), "%|EPOCH?{%{EPOCH}:}|%{VERSION}"), "2:1.0");
    EXPECT_EQ(expand(h.get(), "%{NEVRA} %{EVR}"), "foo-2:1.0-2.i386 2:1.0-2");
}

TEST(QueryFormat, NestingIsBounded) {
    HeaderPtr h = fooHeader();
    std::string ok;
    for (int i = 0; i < 100; i++)
        ok += "%|NAME?{";
    ok += "%{NAME}";
    for (int i = 0; i < 100; i++)
        ok += "}|";
    // A hundred closed levels must pass while a thousand conditionals below must fail, so the
    // limit may not drop under the first number.
    EXPECT_EQ(expand(h.get(), ok), "foo");
    // No bracket is closed here either, so getting the depth error shows that parsing stops at the
    // limit and does not run on to the end, where "] expected at end of array" would be due.
    std::string deep(100000, '[');
    EXPECT_EQ(expand(h.get(), deep), "error: query format nested too deeply");
    std::string conds;
    for (int i = 0; i < 1000; i++)
        conds += "%|NAME?{";
    EXPECT_EQ(expand(h.get(), conds), "error: query format nested too deeply");
}

TEST(QueryFormat, ErrorPointerIsOptional) {
    HeaderPtr h = fooHeader();
    // A null error pointer must not be written through, and a null header fails just as a bad
    // format does, with a null result that needs no freeing.
    EXPECT_EQ(headerFormat(h.get(), "%{", nullptr), nullptr);
    EXPECT_EQ(headerFormat(nullptr, "%{NAME}", nullptr), nullptr);
}

TEST(QueryFormat, AllTagsXml) {
    // The region entry is no tag of the package and is left out.
    HeaderPtr h = loadBlob(R"({"region": 63, "entries": [
      [1116, "INT32", [0, 1]], [1000, "STRING", "a<b"], [1009, "INT32", 7],
      [261, "BIN", "000102"], [1117, "STRING_ARRAY", ["", "x"]]
    ]})");
    ASSERT_NE(h.get(), nullptr);
    // Entries come out by tag number, not in the order of the description: 261 is first and 1117
    // last. The bytes 00 01 02 are "AAEC" in base64, and an empty string becomes a "<string/>"
    // element.
    EXPECT_EQ(expand(h.get(), "[%{*:xml}\\n]"),
              "<zolHeader>\n"
              "  <zolTag name=\"Sigmd5\">\n"
              "\t<base64>AAEC\n</base64>\n"
              "  </zolTag>\n"
              "  <zolTag name=\"Name\">\n"
              "\t<string>a&lt;b</string>\n"
              "  </zolTag>\n"
              "  <zolTag name=\"Size\">\n"
              "\t<integer>7</integer>\n"
              "  </zolTag>\n"
              "  <zolTag name=\"Dirindexes\">\n"
              "\t<integer>0</integer>\n"
              "\t<integer>1</integer>\n"
              "  </zolTag>\n"
              "  <zolTag name=\"Basenames\">\n"
              "\t<string/>\n"
              "\t<string>x</string>\n"
              "  </zolTag>\n"
              "</zolHeader>\n");
    // Without "xml": every element of every stored entry; tokens after the
    // first take no part.
    EXPECT_EQ(expand(h.get(), "[%{*} ]ignored"), "000102 a<b 7 0 1  x ");
    // Without brackets each entry shows its first element alone: 0 of the indexes 0 and 1, and the
    // empty one of the base names. The zolTag wrappers are missing too, and the "|" after the
    // reference is dropped.
    EXPECT_EQ(expand(h.get(), "%{*:xml}|"),
              "<zolHeader>\n\t<base64>AAEC\n</base64>\t<string>a&lt;b</string>"
              "\t<integer>7</integer>\t<integer>0</integer>\t<string/></zolHeader>\n");
}

TEST(QueryFormat, AllTagsShowTranslatedStringsWhole) {
    HeaderPtr h(headerNew());
    headerAddI18NString(h.get(), ZOLTAG_SUMMARY, "hello", "C");
    headerAddI18NString(h.get(), ZOLTAG_SUMMARY, "hallo", "de");
    std::string all = expand(h.get(), "[%{*}\\n]");
    // The text is searched and not compared whole, because other entries of the header may print
    // as well. Both translations must stand there in the order they were added.
    EXPECT_NE(all.find("hello\nhallo\n"), std::string::npos) << all;
}

} // namespace
