// The "--fsmdebug" trace of a small install, against its golden text, and
// the same install with every stage in a thread of its own.
#include "tests/unit/fsm/fsm_fixture.h"

#include <regex>

namespace fsmtest {
namespace {

// These tests install one small package and look at the log it leaves: in full against a stored
// text, without the debug switch, and with the stages run in threads. The switches are
// process-wide globals, set by a test before run and cleared again in TearDown, so that they do
// not leak into later tests.
class Trace : public FsmTest {
  protected:
    void TearDown() override {
        _fsm_debug = 0;
        _fsm_threads = 0;
        FsmTest::TearDown();
    }
};

std::vector<File> smallPackage() {
    File d = dir("d"), f = reg("d/file", "hello\n", 0640), l = sym("link", "d/file");
    // A fixed time keeps the file's trace lines the same from run to run.
    f.mtime = 1700000000;
    return {d, f, l};
}

TEST_F(Trace, FsmDebugGolden) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the golden trace holds the owner changes only root makes";
    _fsm_debug = -1;
    zollogSetMask(ZOLLOG_UPTO(ZOLLOG_DEBUG));
    Run r = run(smallPackage());
    ASSERT_EQ(r.rc, 0) << r.log;
    // Addresses differ from run to run.
    std::string got = std::regex_replace(
        r.log, std::regex("(wfd|wrbuf|rfd|rdbuf|Fclose \\() 0x[0-9a-f]+"), "$1 0xADDR");
    // This second pass catches addresses standing alone in parentheses, which the first pattern
    // misses because it needs a word such as rfd before them.
    got = std::regex_replace(got, std::regex("\\(0x[0-9a-f]+\\)"), "(0xADDR)");
    std::string golden = std::string(ZOL_SOURCE_DIR) + "/tests/unit/fsm/golden/fsmdebug.txt";
    // With this variable set, the stored text is replaced by the current trace before it is read
    // back, so the comparison then holds by construction.
    if (std::getenv("ZOL_UPDATE_GOLDEN")) {
        FILE *fp = std::fopen(golden.c_str(), "w");
        std::fputs(got.c_str(), fp);
        std::fclose(fp);
    }
    std::string want;
    FILE *fp = std::fopen(golden.c_str(), "r");
    ASSERT_NE(fp, nullptr) << golden;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        want.append(buf, n);
    std::fclose(fp);
    EXPECT_EQ(got, want);
}

TEST_F(Trace, WithoutDebugOnlyUndoAndFiniAreTraced) {
    zollogSetMask(ZOLLOG_UPTO(ZOLLOG_DEBUG));
    Run r = run(smallPackage());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.log.find("process"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("Fread"), std::string::npos) << r.log;
    // The line shows the octal mode of a regular file with 0640, and size 6 for "hello\n".
    EXPECT_NE(r.log.find("D: fini      100640  1 (   0,   0)         6 "), std::string::npos)
        << r.log;
}

TEST_F(Trace, StagesInThreads) {
    _fsm_threads = 1;
    std::vector<File> files = smallPackage();
    Run r = run(files);
    ASSERT_EQ(r.rc, 0) << r.log;
    EXPECT_EQ(read(files[1].path), "hello\n");
}

} // namespace
} // namespace fsmtest
