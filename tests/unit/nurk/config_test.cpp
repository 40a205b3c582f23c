// Alias-file helpers: whole-file reads, the safety test, pattern lists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/nurk/nurk.h"
#include "core/zolmem.h"

namespace {

int flag;
nurkOptionEntry table[] = {
    {"hash", 0, NURK_ARG_NONE, &flag, 0, nullptr, nullptr},
    NURK_TABLEEND,
};

std::string writeFile(const std::string &name, const std::string &text, mode_t mode = 0644) {
    std::string path = testing::TempDir() + name;
    FILE *fp = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), fp);
    fclose(fp);
    chmod(path.c_str(), mode);
    return path;
}

TEST(NurkConfig, ReadFileJoinsLines) {
    std::string path = writeFile("nurk_read", "one \\\ntwo\\\\\nthree");
    char *buf = nullptr;
    size_t len = 0;
    ASSERT_EQ(nurkReadFile(path.c_str(), &buf, &len, NURK_READFILE_JOIN), 0);
    EXPECT_STREQ(buf, "one two\\three"); // each backslash-newline pair goes
    EXPECT_EQ(len, strlen(buf) + 1);
    zolFree(buf);
    ASSERT_EQ(nurkReadFile(path.c_str(), &buf, &len, 0), 0);
    EXPECT_EQ(len, 17u);
    zolFree(buf);
    EXPECT_EQ(nurkReadFile("/no/such/file", &buf, &len, 0), NURK_ERROR_ERRNO);
    EXPECT_EQ(buf, nullptr);
    remove(path.c_str());
}

TEST(NurkConfig, FileSafety) {
    struct Case {
        mode_t mode;
        int safe;
    } cases[] = {{0644, 1}, {0600, 1}, {0664, 0}, {0646, 0}};
    for (const Case &c : cases) {
        std::string path = writeFile("nurk_safe", "x", c.mode);
        EXPECT_EQ(nurkFileIsSafe(path.c_str()), c.safe) << std::oct << c.mode;
        remove(path.c_str());
    }
    EXPECT_EQ(nurkFileIsSafe("/no/such/file"), 1); // reading it fails anyway
    EXPECT_EQ(nurkFileIsSafe(testing::TempDir().c_str()), 0); // not a file
}

TEST(NurkConfig, ConfigListsAndQuickInit) {
    std::string a = writeFile("nurk_list_a.conf", "prog alias --x --hash\n");
    std::string b = writeFile("nurk_list_b.conf", "prog alias --y --hash\n", 0666);
    std::string dir = testing::TempDir();
    const char *argv[] = {"/bin/prog", "--x", "--y", nullptr};

    // "@" entries are only tested for safety: the unsafe one fails the list.
    std::string list = dir + "nurk_list_a.conf:@" + b;
    EXPECT_EQ(nurkQuickInit(3, argv, table, list.c_str()), nullptr);

    list = dir + "nurk_list_*.conf";
    nurkContext con = nurkQuickInit(3, argv, table, list.c_str());
    ASSERT_NE(con, nullptr);
    flag = 0;
    EXPECT_EQ(nurkNextOption(con), -1);
    EXPECT_EQ(flag, 1);
    nurkFini(con);

    int n = 0;
    const char **files = nullptr;
    EXPECT_EQ(nurkGlob(nullptr, ("@" + dir + "nurk_list_?.conf").c_str(), &n, &files), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::string(files[0]), a);
    zolFree(files);
    EXPECT_EQ(nurkGlob(nullptr, "@(plain)", &n, &files), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(files[0], "@(plain)");
    zolFree(files);
    remove(a.c_str());
    remove(b.c_str());
}

TEST(NurkConfig, EmptyFileIsAnError) {
    std::string path = writeFile("nurk_empty", "");
    const char *argv[] = {"prog", nullptr};
    nurkContext con = nurkContextNew("prog", 1, argv, table, 0);
    EXPECT_EQ(nurkLoadConfigFile(con, path.c_str()), NURK_ERROR_BADCONFIG);
    EXPECT_EQ(nurkLoadConfigFile(con, "/no/such/file"), 0);
    nurkContextFree(con);
    remove(path.c_str());
}

} // namespace
