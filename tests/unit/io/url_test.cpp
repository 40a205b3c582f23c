// URL kinds, local parts, and retrieval through a URL helper script.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "core/zolio.h"
#include "core/zolmacro.h"
#include "core/zolurl.h"
#include "iotest.h"

using iotest::readFile;
using iotest::writeFile;

namespace {

// Checks how a URL is sorted by scheme and parted from its local path, and how a remote URL is
// fetched by an external helper program. A table drives urlClassify and urlPath, which must agree
// on the kind. The Fetch tests write a shell script, name it in the _urlhelper macro, and learn
// what ran from the files the script leaves in the scratch directory.
TEST(Url, KindsAndLocalParts) {
    struct Case {
        const char *url;
        urltype kind;
        const char *local;
    } cases[] = {
        {"/var/lib/x", URL_IS_UNKNOWN, "/var/lib/x"},
        {"rel/x", URL_IS_UNKNOWN, "rel/x"},
        {"-", URL_IS_DASH, ""},
        {"--", URL_IS_UNKNOWN, "--"},
        {"file:///tmp/x", URL_IS_PATH, "/tmp/x"},
        {"file://host/tmp/x", URL_IS_PATH, "/tmp/x"},
        {"ftp://mirror/pub/a.pkg", URL_IS_FTP, "/pub/a.pkg"},
        {"http://host", URL_IS_HTTP, ""},
        {"https://host/a", URL_IS_HTTPS, "/a"},
        {"hkp://keys.example", URL_IS_HKP, ""},
        {"HTTP://host/a", URL_IS_UNKNOWN, "HTTP://host/a"},
        {"", URL_IS_UNKNOWN, ""},
    };
    for (const Case &c : cases) {
        const char *local = nullptr;
        EXPECT_EQ(urlClassify(c.url), c.kind) << c.url;
        EXPECT_EQ(urlPath(c.url, &local), c.kind) << c.url;
        EXPECT_STREQ(local, c.local) << c.url;
    }
    // Starts non-empty, so the check shows that a null URL still sets the local part.
    const char *local = "unset";
    EXPECT_EQ(urlPath(nullptr, &local), URL_IS_UNKNOWN);
    EXPECT_STREQ(local, "");
}

class Fetch : public iotest::ScratchDir {
  protected:
    void SetUp() override {
        iotest::ScratchDir::SetUp();
        // The helper records its arguments, one per line, and writes the
        // destination (its last argument).
        helper = path("helper.sh");
        // With the arguments "--quiet URL DEST", $# is 3, so the eval sets last from ${3} and url
        // from ${2}. A URL containing "fail" exits with 3 before the destination is written, but
        // after the arguments are recorded.
        writeFile(helper, "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                              path("args") +
                              "\"\n"
                              "eval last=\\${$#} url=\\${$(($# - 1))}\n"
                              "case \"$url\" in *fail*) exit 3;; esac\n"
                              "printf 'fetched %s' \"$url\" > \"$last\"\n");
        chmod(helper.c_str(), 0755);
        addMacro(nullptr, "_tmppath", nullptr, path("tmp").c_str(), -1);
    }
    // Each test leaves at most one definition of _urlhelper behind, so one deletion is enough.
    void TearDown() override {
        delMacro(nullptr, "_urlhelper");
        delMacro(nullptr, "_tmppath");
        iotest::ScratchDir::TearDown();
    }
    std::string helper;
};

TEST_F(Fetch, HelperGetsItsWordsThenUrlAndDestination) {
    addMacro(nullptr, "_urlhelper", nullptr, (helper + " --quiet").c_str(), -1);
    std::string dest = path("dest");
    // The macro value is split into words, but the URL must arrive as one argument with ";" and
    // "$(x)" untouched.
    EXPECT_EQ(urlFetch("http://host/a;b$(x)", dest.c_str()), 0);
    EXPECT_EQ(readFile(path("args")), "--quiet\nhttp://host/a;b$(x)\n" + dest + "\n");
    EXPECT_EQ(readFile(dest), "fetched http://host/a;b$(x)");

    // The result is a wait status, not an exit code, so the 3 has to be taken out with
    // WEXITSTATUS.
    int st = urlFetch("http://host/fail", dest.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3);
}

TEST_F(Fetch, RefusedUrlsAndMissingHelper) {
    addMacro(nullptr, "_urlhelper", nullptr, helper.c_str(), -1);
    std::string dest = path("dest");
    for (const char *url : {"http://host/a b", "http://host/a\tb", "http://host/a\nb",
                            "http://host/\x01"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(urlFetch(url, dest.c_str()), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("error: invalid URL"),
                  std::string::npos);
    }
    EXPECT_EQ(urlFetch("http://host/a", nullptr), -1) << "a destination is always given";
    struct stat st;
    EXPECT_NE(stat(path("args").c_str(), &st), 0) << "the helper never ran";

    delMacro(nullptr, "_urlhelper");
    testing::internal::CaptureStderr();
    EXPECT_EQ(urlFetch("http://host/a", dest.c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no URL helper"), std::string::npos);

    // A helper that cannot be run shows up as exit status 127, unlike the plain -1 for a refused
    // URL or an undefined helper.
    addMacro(nullptr, "_urlhelper", nullptr, path("no-such-helper").c_str(), -1);
    int rc = urlFetch("http://host/a", dest.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 127);
}

TEST_F(Fetch, OpeningAUrlReadsTheFetchedCopyAndLeavesNoFile) {
    addMacro(nullptr, "_urlhelper", nullptr, helper.c_str(), -1);
    FD_t fd = Fopen("https://host/pkg", "r.ufdio");
    ASSERT_NE(fd, nullptr);
    char buf[64] = {};
    // Reading one byte less than the zeroed buffer holds keeps the text terminated for the
    // comparison.
    EXPECT_GT(Fread(buf, 1, sizeof buf - 1, fd), 0);
    EXPECT_STREQ(buf, "fetched https://host/pkg");
    EXPECT_EQ(Fclose(fd), 0);
    EXPECT_EQ(iotest::ScratchDir::run("test -z \"$(ls -A '" + path("tmp") + "')\""), 0)
        << "the temporary copy is removed";

    // A failed fetch gives no handle to close, so Fopen itself must leave the directory empty.
    EXPECT_EQ(Fopen("https://host/fail", "r.ufdio"), nullptr);
    EXPECT_EQ(iotest::ScratchDir::run("test -z \"$(ls -A '" + path("tmp") + "')\""), 0);
}

} // namespace
