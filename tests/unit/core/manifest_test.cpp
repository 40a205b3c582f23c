// Package manifests spliced into argument vectors, and permission strings.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/argv.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmanifest.h"
#include "core/zolmem.h"

namespace {

// Feeds manifest texts to the reader through a temporary file and checks the argument vector that
// results, then checks the rendering of file modes as permission strings. Each manifest is read
// into a three-slot vector whose middle slot is null; its words replace that slot, and a text that
// isn't a manifest leaves the vector as it was. The debug message about added arguments is caught
// by a log callback and kept in this variable.
std::string lastDebug;

int captureLog(zollogRec *rec, void *) {
    if (rec->level == ZOLLOG_DEBUG)
        lastDebug = rec->message;
    // 0 keeps the message from the default writer.
    return 0;
}

struct Spliced {
    int rc;
    std::vector<std::string> words; // "(null)" for a NULL slot
};

// Reads the manifest text into the vector x, (NULL slot), y.
Spliced readManifest(const std::string &text) {
    std::string path = testing::TempDir() + "manifest_test.txt";
    FILE *fp = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), fp);
    fclose(fp);
    FD_t fd = Fopen(path.c_str(), "r.fpio");
    EXPECT_NE(fd, nullptr);
    int argc = 3;
    // Three slots and the terminating null. The vector is on the heap because the reader receives
    // its address and can replace it with a longer one.
    char **argv = static_cast<char **>(zolMalloc(4 * sizeof(char *)));
    argv[0] = zolStrdup("x");
    argv[1] = nullptr;
    argv[2] = zolStrdup("y");
    argv[3] = nullptr;
    Spliced out;
    out.rc = zolReadManifest(fd, &argc, &argv);
    Fclose(fd);
    remove(path.c_str());
    for (int i = 0; i < argc; i++)
        out.words.push_back(argv[i] ? argv[i] : "(null)");
    for (int i = 0; i < argc; i++)
        zolFree(argv[i]);
    zolFree(argv);
    return out;
}

TEST(Manifest, SplicesWordsAtTheEmptySlot) {
    // Debug messages have to pass the mask, or the callback would not see the one checked below.
    uint32_t mask = zollogSetMask(0xff);
    zollogSetCallback(captureLog, nullptr);
    Spliced s = readManifest("a.zol b.zol # two packages\n  c.zol\r\n\n# only a comment\n");
    zollogSetCallback(nullptr, nullptr);
    zollogSetMask(mask);
    EXPECT_EQ(s.rc, 0);
    // Three words take the place of the one null slot, so 3 arguments become 5. Comments, blank
    // lines, indentation and the carriage return leave no words.
    EXPECT_EQ(s.words, (std::vector<std::string>{"x", "a.zol", "b.zol", "c.zol", "y"}));
    EXPECT_EQ(lastDebug, "adding 3 args from manifest.\n");
}

TEST(Manifest, NotAManifest) {
    struct Case {
        std::string text;
        int rc;
    } cases[] = {
        {"a.zol\n\x80rest\n", 1},
        {"a.zol\n\x01rest\n", 1},
        {"a.zol\n  -\n", 1},
        {"a.zol\n  -  \n", 0}, // only a lone "-" counts
        {"# comments\n\n   \n", 1},
        {"", 1},
        {"quoted 'a b\n", 0},
        {"\x7f" "del\n", 0},
    };
    for (const Case &c : cases) {
        Spliced s = readManifest(c.text);
        // Result 1 means the text isn't a manifest: a control byte such as 0x01, a byte of 0x80,
        // or no words at all. An unclosed quote and 0x7f are accepted.
        EXPECT_EQ(s.rc, c.rc) << c.text;
        if (c.rc == 1)
            EXPECT_EQ(s.words, (std::vector<std::string>{"x", "(null)", "y"})) << c.text;
    }
    // A wildcard that matches nothing is the glob's failure.
    Spliced s = readManifest("/no/such/dir/*.zol\n");
    // Neither success nor "not a manifest", so a caller can tell the failed wildcard from both.
    EXPECT_NE(s.rc, 0);
    EXPECT_NE(s.rc, 1);
    // A descriptor without a stdio stream holds no words.
    EXPECT_EQ(zolReadManifest(nullptr, nullptr, nullptr), 1);
}

TEST(FileMode, PermissionStrings) {
    struct Case {
        uint16_t mode;
        const char *want;
    } cases[] = {
        {0x41ed, "drwxr-xr-x"}, {0x81a4, "-rw-r--r--"}, {0x89ed, "-rwsr-xr-x"},
        {0x43ff, "drwxrwxrwt"}, {0x85a4, "-rw-r-Sr--"}, {0xa1ff, "lrwxrwxrwx"},
        {0x21b0, "crw-rw----"}, {0x6000, "b---------"}, {0x1000, "p---------"},
        {0xc000, "s---------"}, {0x0000, "?---------"}, {0x8a00, "---S-----T"},
    };
    for (const Case &c : cases) {
        char *s = zolFileModeString(c.mode);
        // Capital S and T mark a special bit without the execute bit: 0x85a4 is setgid with mode
        // 0644, giving "r-S" for the group.
        EXPECT_STREQ(s, c.want) << std::hex << c.mode;
        zolFree(s);
    }
}

} // namespace
