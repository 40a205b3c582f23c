// Splitting argument strings and copying argument vectors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/nurk/nurk.h"
#include "core/zolmem.h"

namespace {

struct Split {
    int rc;
    std::vector<std::string> words;
};

Split split(const char *s) {
    Split out{};
    int argc = 0;
    const char **argv = nullptr;
    out.rc = nurkSplitArgString(s, &argc, &argv);
    if (out.rc == 0) {
        for (int i = 0; i < argc; i++)
            out.words.push_back(argv[i]);
        EXPECT_EQ(argv[argc], nullptr);
        zolFree(argv);
    }
    return out;
}

TEST(NurkSplit, Cases) {
    struct Case {
        const char *in;
        int rc;
        std::vector<std::string> words;
    } cases[] = {
        {"x y  z", 0, {"x", "y", "z"}},
        {"'x y' z", 0, {"x y", "z"}},
        {"a\\ b", 0, {"a b"}},
        {"\"a\\\"b\"", 0, {"a\"b"}},
        {"\"a\\nb\"", 0, {"a\\nb"}},
        {"'it''s'", 0, {"its"}},
        {"\"abc", 0, {"abc"}},
        {"a '' b \"\"", 0, {"a", "b"}},
        {"  \t lead trail \n", 0, {"lead", "trail"}},
        {"\"it's\" 'say \"hi\"'", 0, {"it's", "say \"hi\""}},
        {"end\\", NURK_ERROR_BADQUOTE, {}},
        {"'end\\", NURK_ERROR_BADQUOTE, {}},
        {"", NURK_ERROR_NOARG, {}},
        {"   ", NURK_ERROR_NOARG, {}},
        {"''", NURK_ERROR_NOARG, {}},
    };
    for (const Case &c : cases) {
        Split s = split(c.in);
        EXPECT_EQ(s.rc, c.rc) << c.in;
        EXPECT_EQ(s.words, c.words) << c.in;
    }
}

TEST(NurkSplit, CopyArgvIsOneBlock) {
    const char *in[] = {"one", "", "three", nullptr};
    int argc = 0;
    const char **out = nullptr;
    ASSERT_EQ(nurkCopyArgv(3, in, &argc, &out), 0);
    EXPECT_EQ(argc, 3);
    EXPECT_STREQ(out[0], "one");
    EXPECT_STREQ(out[1], "");
    EXPECT_STREQ(out[2], "three");
    EXPECT_EQ(out[3], nullptr);
    // The strings lie in the block after the pointers.
    EXPECT_EQ(reinterpret_cast<const char *>(out + 4), out[0]);
    zolFree(out);

    const char *holey[] = {"a", nullptr, "c", nullptr};
    EXPECT_EQ(nurkCopyArgv(3, holey, nullptr, &out), NURK_ERROR_NOARG);
    EXPECT_EQ(nurkCopyArgv(0, in, nullptr, &out), NURK_ERROR_NOARG);
    EXPECT_EQ(nurkCopyArgv(1, nullptr, nullptr, &out), NURK_ERROR_NOARG);
    EXPECT_EQ(nurkCopyArgv(2, in, nullptr, nullptr), 0);
}

TEST(NurkSplit, ConfigLinesToOptions) {
    char text[] = "# comment\n"
                  "  verbose\n"
                  "root = /some where  \n"
                  "name other\n"
                  "empty =\n"
                  "\n";
    FILE *fp = fmemopen(text, sizeof(text) - 1, "r");
    ASSERT_NE(fp, nullptr);
    char *out = nullptr;
    EXPECT_EQ(nurkConfigToArgString(fp, &out), 0);
    fclose(fp);
    EXPECT_STREQ(out, " --verbose --root=\"/some where\"");
    zolFree(out);
    EXPECT_EQ(nurkConfigToArgString(nullptr, &out), NURK_ERROR_NULLARG);

    std::string longLine(998, 'x');
    longLine += "\n";
    fp = fmemopen(longLine.data(), longLine.size(), "r");
    out = nullptr;
    EXPECT_EQ(nurkConfigToArgString(fp, &out), NURK_ERROR_OVERFLOW);
    EXPECT_EQ(out, nullptr);
    fclose(fp);
}

} // namespace
