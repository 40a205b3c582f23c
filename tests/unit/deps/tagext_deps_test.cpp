// The per-file dependency tags against crafted headers: each file's
// entries in the dependency dictionary name provides or requirements by
// position, and every count, start and position from the header is
// checked (the sanitizers watch for reads out of bounds).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../qf/qf_helpers.h"
#include "lib/zolds.h"

using namespace qftest;

namespace {

// A dictionary word carries its kind letter in the top byte and a position in the 24 bits below
// it, so P(1) is 0x50000001. The 64-bit type matches the vectors handed to putU32.
constexpr uint64_t P(uint32_t i) { return ((uint64_t)'P' << 24) | i; }
constexpr uint64_t R(uint32_t i) { return ((uint64_t)'R' << 24) | i; }

// Three files; a provides two libraries and needs libc, b needs the shell,
// c names nothing.
void package(Header h) {
    putStrings(h, ZOLTAG_BASENAMES, {"a", "b", "c"});
    putStrings(h, ZOLTAG_DIRNAMES, {"/"});
    // With three zero indexes the files all share the one directory name, giving /a, /b and /c.
    putU32(h, ZOLTAG_DIRINDEXES, {0, 0, 0});
    // Positions in dictionary words count into these arrays: P(1) means "libB.so = 2" and R(1)
    // means "/bin/sh".
    putStrings(h, ZOLTAG_PROVIDENAME, {"libA.so", "libB.so"});
    putStrings(h, ZOLTAG_PROVIDEVERSION, {"", "2"});
    putU32(h, ZOLTAG_PROVIDEFLAGS, {0, ZOLSENSE_EQUAL});
    putStrings(h, ZOLTAG_REQUIRENAME, {"libc.so", "/bin/sh"});
    putStrings(h, ZOLTAG_REQUIREVERSION, {"1", ""});
    putU32(h, ZOLTAG_REQUIREFLAGS, {ZOLSENSE_GREATER | ZOLSENSE_EQUAL, 0});
}

struct Case {
    const char *what;
    std::function<void(Header)> build;
    const char *provides, *needs;
};

TEST(FileDependencyTags, Table) {
    auto with = [](std::vector<uint64_t> dict, std::vector<uint64_t> x, std::vector<uint64_t> n) {
        // The closure captures by copy because the three vectors are parameters of with and are
        // gone by the time a case calls build.
        return [=](Header h) {
            package(h);
            putU32(h, ZOLTAG_DEPENDSDICT, dict);
            putU32(h, ZOLTAG_FILEDEPENDSX, x);
            putU32(h, ZOLTAG_FILEDEPENDSN, n);
        };
    };
    // Expected texts separate files with "|", so "||" is three files with no entries, while
    // "(none)" means the tag gives no value at all. In the first case file a starts at 0 and takes
    // 3 words, P(0), R(0) and P(1), which gives two provides and one need; b starts at 3 and takes
    // R(1).
    const Case cases[] = {
        {"each file its entries", with({P(0), R(0), P(1), R(1)}, {0, 3, 0}, {3, 1, 0}),
         "libA.so libB.so = 2||", "libc.so >= 1|/bin/sh|"},
        {"runs may overlap", with({P(1), R(1)}, {0, 0, 1}, {2, 1, 1}), "libB.so = 2|libB.so = 2|", "/bin/sh||/bin/sh"},
        {"a run past the dictionary names nothing", with({P(0), R(0)}, {0, 1, 0}, {2, 5, 0}), "libA.so||", "libc.so >= 1||"},
        {"a negative start names nothing", with({P(0)}, {0xffffffff, 0, 0}, {1, 1, 0}), "|libA.so|", "||"},
        {"a negative count names nothing", with({P(0)}, {0, 0, 0}, {0xffffffff, 1, 0}), "|libA.so|", "||"},
        {"a position past the set is dropped", with({P(7), P(0), R(0xffffff)}, {0, 0, 0}, {3, 0, 0}),
         "libA.so||", "||"},
        {"other letters are neither", with({((uint64_t)'X' << 24), P(0)}, {0, 0, 0}, {2, 0, 0}), "libA.so||", "||"},
        {"starts fewer than files", with({P(0)}, {0, 0}, {1, 1, 1}), "(none)", "(none)"},
        {"counts more than files", with({P(0)}, {0, 0, 0}, {1, 1, 1, 1}), "(none)", "(none)"},
        {"dictionary of the wrong type",
         [](Header h) {
             package(h);
             putRaw(h, ZOLTAG_DEPENDSDICT, Value::num(ZOLTYPE_INT16, {1}));
             putU32(h, ZOLTAG_FILEDEPENDSX, {0, 0, 0});
             putU32(h, ZOLTAG_FILEDEPENDSN, {0, 0, 0});
         },
         "(none)", "(none)"},
        {"no dictionary at all", package, "||", "||"},
        {"malformed requirements name nothing",
         [](Header h) {
             // Two requirement names with one version make the requirement set unusable, yet the
             // provides are still well formed: P(0) resolves to libA.so and R(0) is dropped.
             putStrings(h, ZOLTAG_BASENAMES, {"a"});
             putStrings(h, ZOLTAG_PROVIDENAME, {"libA.so"});
             putStrings(h, ZOLTAG_REQUIRENAME, {"x", "y"});
             putStrings(h, ZOLTAG_REQUIREVERSION, {"1"});
             putU32(h, ZOLTAG_DEPENDSDICT, {P(0), R(0)});
             putU32(h, ZOLTAG_FILEDEPENDSX, {0});
             putU32(h, ZOLTAG_FILEDEPENDSN, {2});
         },
         "libA.so", ""},
        {"no files", [](Header h) { putStrings(h, ZOLTAG_PROVIDENAME, {"x"}); }, "(none)", "(none)"},
    };
    for (const Case &c : cases) {
        HeaderPtr h(headerNew());
        putStr(h.get(), ZOLTAG_NAME, "pkg");
        c.build(h.get());
        // Some cases may log errors about the malformed header. They are kept out of the test
        // output, and the capture has to end within each pass because gtest allows one stderr
        // capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(getText(h.get(), ZOLTAG_FILEPROVIDE), c.provides) << c.what;
        EXPECT_EQ(getText(h.get(), ZOLTAG_FILEREQUIRE), c.needs) << c.what;
        testing::internal::GetCapturedStderr();
    }
}

TEST(FileDependencyTags, QueryFormat) {
    HeaderPtr h(headerNew());
    package(h.get());
    putU32(h.get(), ZOLTAG_DEPENDSDICT, {P(0), R(0), P(1), R(1)});
    putU32(h.get(), ZOLTAG_FILEDEPENDSX, {0, 3, 0});
    putU32(h.get(), ZOLTAG_FILEDEPENDSN, {3, 1, 0});
    // The bracket steps through both tags together, one line per file. File c has no needs but
    // still gets its line, so the two arrays stay the same length.
    EXPECT_EQ(expand(h.get(), "[%{FILENAMES}: %{FILEREQUIRE}\n]"), "/a: libc.so >= 1\n/b: /bin/sh\n/c: \n");
}

} // namespace
