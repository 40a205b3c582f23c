// Logging levels, streams, stored records; allocation edge cases.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "core/zollog.h"
#include "core/zolmem.h"

namespace {

// Exercises the logger and the allocator's failure handling. Log mask, callback, output file and
// stored records are process-wide, so the fixture resets the log around each of its tests. A
// message is first filtered by the mask, then offered to the callback if one is set, and then
// written to a standard stream or the log file; errors and warnings are also kept as records.
// Tests of fatal levels and unmet allocations run in child processes, because those paths end the
// program.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zollogClose();
        // 0x3f has the six lowest level bits set: notices pass, info and debug messages are
        // dropped.
        zollogSetMask(0x3f);
        zollogSetCallback(nullptr, nullptr);
    }
    void TearDown() override {
        // A test may have registered a pointer to one of its local variables, which is gone by
        // now, so the callback is removed before anything else can log.
        zollogSetCallback(nullptr, nullptr);
        zollogSetMask(0x3f);
        zollogClose();
    }
};

TEST_F(LogTest, LevelsGoToTheirStreamsWithPrefixes) {
    struct Case {
        int level;
        const char *out;
        const char *err;
        bool stored;
    } cases[] = {
        {ZOLLOG_ERR, "", "error: m\n", true},
        {ZOLLOG_WARNING, "", "warning: m\n", true},
        {ZOLLOG_NOTICE, "m\n", "", false},
        {ZOLLOG_INFO, "", "", false},  // masked out by default
        {ZOLLOG_DEBUG, "", "", false}, // masked out by default
    };
    for (const Case &c : cases) {
        // Drops the record of the previous case, so the count below is 0 or 1 for this level
        // alone.
        zollogClose();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        zolLog(c.level, "m\n");
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.out) << "level " << c.level;
        EXPECT_EQ(err, c.err) << "level " << c.level;
        EXPECT_EQ(zollogRecordCount(), c.stored ? 1 : 0) << "level " << c.level;
    }
}

TEST_F(LogTest, WiderMaskWritesInfoAndDebug) {
    zollogSetMask(ZOLLOG_UPTO(ZOLLOG_DEBUG));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    zolLog(ZOLLOG_INFO, "i\n");
    zolLog(ZOLLOG_DEBUG, "d %d\n", 7);
    // Info shares standard output with notices and has no prefix, while debug goes to standard
    // error. Neither is stored, even when the mask lets it through.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "i\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "D: d 7\n");
    EXPECT_EQ(zollogRecordCount(), 0);
}

TEST_F(LogTest, MaskZeroOnlyReports) {
    EXPECT_EQ(zollogSetMask(0), 0x3fu);
    // Still returns 0x3f, which shows that the zero before it changed nothing; the next call then
    // reports the 0x1f set here.
    EXPECT_EQ(zollogSetMask(0x1f), 0x3fu);
    EXPECT_EQ(zollogSetMask(0), 0x1fu);
}

TEST_F(LogTest, RecordsAreKeptWithTerminator) {
    EXPECT_EQ(zollogLastCode(), -1);
    EXPECT_STREQ(zollogLastMessage(), "(no error)");
    testing::internal::CaptureStderr();
    zolLog(ZOLLOG_ERR, "first\n");
    zolLog(ZOLLOG_WARNING | 0x18, "second %s\n", "x");
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(zollogRecordCount(), 2);
    // The stored code keeps the extra 0x18 bits, and zollogRecordLevel() takes them off again to
    // give the plain level.
    EXPECT_EQ(zollogLastCode(), ZOLLOG_WARNING | 0x18);
    EXPECT_STREQ(zollogLastMessage(), "second x\n");
    const zollogRec *recs = zollogRecords();
    EXPECT_EQ(zollogRecordLevel(&recs[1]), ZOLLOG_WARNING);
    // The slot after the last record has code 0 and a null message, so the array can be walked
    // without the count.
    EXPECT_EQ(recs[2].code, 0);
    EXPECT_EQ(recs[2].message, nullptr);
}

TEST_F(LogTest, PrintRecordsSkipsEmptyMessages) {
    // Returning 0 silences the default writer, but the messages are still stored. That leaves
    // three records, the middle one empty, for the printer to go through.
    zollogSetCallback([](zollogRec *, void *) { return 0; }, nullptr);
    zolLog(ZOLLOG_ERR, "a\n");
    zolLog(ZOLLOG_ERR, "%s", "");
    zolLog(ZOLLOG_ERR, "b\n");
    testing::internal::CaptureStderr();
    zollogPrintRecords(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "    a\n    b\n");
}

TEST_F(LogTest, CallbackDecidesAboutTheDefaultWriter) {
    int calls = 0;
    zollogSetCallback(
        [](zollogRec *rec, void *data) {
            ++*static_cast<int *>(data);
            // The return value decides: ZOLLOG_DEFAULT passes the record on to the default writer
            // and 0 ends its handling. The warning is thus counted but not printed.
            return rec->level == ZOLLOG_ERR ? ZOLLOG_DEFAULT : 0;
        },
        &calls);
    testing::internal::CaptureStderr();
    zolLog(ZOLLOG_WARNING, "quiet\n");
    zolLog(ZOLLOG_ERR, "loud\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: loud\n");
    EXPECT_EQ(calls, 2);
}

TEST_F(LogTest, ErrnoSurvivesBothFormattingPasses) {
    zollogSetMask(ZOLLOG_UPTO(ZOLLOG_DEBUG));
    testing::internal::CaptureStderr();
    // Set after the capture has started, since the capture's own system calls could change errno.
    // It is likewise checked before the capture is read back.
    errno = ENOENT;
    zolLog(ZOLLOG_ERR, "x: %m\n");
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("error: x: ") + strerror(ENOENT) + "\n");
}

TEST(LogDeathTest, FatalLevelsExitWithStatusOne) {
    // EXPECT_EXIT runs the call in a child process, so the exit doesn't take the test program with
    // it.
    for (int level : {ZOLLOG_EMERG, ZOLLOG_ALERT, ZOLLOG_CRIT})
        EXPECT_EXIT(zolLog(level, "boom\n"), testing::ExitedWithCode(1), "^fatal error: boom\n$")
            << "level " << level;
}

TEST_F(LogTest, LogFileTakesEveryLevel) {
    zollogSetMask(ZOLLOG_UPTO(ZOLLOG_DEBUG));
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    // The setter returns the file it replaces: null here, and fp when it is reset below. The
    // logger doesn't close the file on that reset, so the test rewinds, reads and closes it.
    EXPECT_EQ(zollogSetFile(fp), nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    zolLog(ZOLLOG_NOTICE, "n\n");
    zolLog(ZOLLOG_ERR, "e\n");
    zolLog(ZOLLOG_DEBUG, "d\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(zollogSetFile(nullptr), fp);
    rewind(fp);
    char buf[64] = {};
    // 2 bytes for the notice, 9 for the error and 5 for the debug line, prefixes and newlines
    // included.
    EXPECT_EQ(fread(buf, 1, sizeof buf - 1, fp), 16u);
    EXPECT_STREQ(buf, "n\nerror: e\nD: d\n");
    fclose(fp);
}

TEST(MemTest, ZeroSizesGiveOneByteBlocks) {
    void *p = zolMalloc(0);
    ASSERT_NE(p, nullptr);
    // Plain realloc may free the block and return null for size 0; this wrapper must return a
    // usable block, so null can't be mistaken for failure.
    p = zolRealloc(p, 0);
    ASSERT_NE(p, nullptr);
    // The free function returns null, which lets a caller clear its pointer in the same statement.
    EXPECT_EQ(zolFree(p), nullptr);
    void *q = zolRealloc(nullptr, 16);
    ASSERT_NE(q, nullptr);
    zolFree(q);
    unsigned char *z = static_cast<unsigned char *>(zolCalloc(0, 8));
    EXPECT_EQ(z[0], 0);
    zolFree(z);
    EXPECT_EQ(zolFree(nullptr), nullptr);
}

TEST(MemTest, HookSuppliesTheBlock) {
    static char spare[64];
    static size_t asked;
    zolMemFailFunc old = zolSetMemFailHook(
        [](size_t n, void *d) -> void * {
            asked = n;
            return d;
        },
        spare);
    // The hook's return value becomes the result of the failed request, here the static block
    // passed as its data. That block must not be freed.
    EXPECT_EQ(zolMemFailure(1), spare);
    // Requests the allocator refuses go to the hook with the size asked for.
    // (The sanitizer's allocator returns NULL for them under the tests'
    // allocator_may_return_null=1.)
    EXPECT_EQ(zolMalloc(SIZE_MAX / 2), spare);
    EXPECT_EQ(asked, SIZE_MAX / 2);
    EXPECT_EQ(zolRealloc(nullptr, SIZE_MAX / 2 + 1), spare);
    EXPECT_EQ(asked, SIZE_MAX / 2 + 1);
    // Left in place, the hook would answer later failures with this 64-byte block instead of
    // ending the program.
    zolSetMemFailHook(old, nullptr);
}

TEST(MemDeathTest, FailureMessageAndStatus) {
    EXPECT_EXIT(zolMalloc(SIZE_MAX / 2), testing::ExitedWithCode(1),
                "memory alloc \\([0-9]+ bytes\\) returned NULL\\.");
    // count * size overflows: never a short block.
    EXPECT_EXIT(zolCalloc(SIZE_MAX / 4, 16), testing::ExitedWithCode(1),
                "memory alloc \\([0-9]+ bytes\\) returned NULL\\.");
    EXPECT_EXIT(zolRealloc(nullptr, SIZE_MAX - 8), testing::ExitedWithCode(1),
                "returned NULL");
}

TEST(MemDeathTest, CxxAllocationFailureTakesTheSamePath) {
    // operator new calls the handler when the allocator refuses; the
    // sanitizer's allocator never does, so the handler is called here.
    std::new_handler handler = std::get_new_handler();
    // Nothing in this test installs a handler, so one must already be in place. It isn't told the
    // size of the request, hence the 0 bytes in the message.
    ASSERT_NE(handler, nullptr);
    EXPECT_EXIT(handler(), testing::ExitedWithCode(1),
                "memory alloc \\(0 bytes\\) returned NULL\\.");
}

// An exception that leaves a function that must not throw ends the program
// through std::terminate, as an uncaught one does.
void escapeNoexcept(void (*thrower)()) noexcept { thrower(); }

TEST(MemDeathTest, UncaughtBadAllocTakesTheSamePath) {
    // Thrown without the handler (an array size that overflows, or code
    // that throws it itself) and not caught: the message and status 1, not
    // an abort. Other exceptions still abort.
    EXPECT_EXIT(escapeNoexcept([] { throw std::bad_alloc(); }), testing::ExitedWithCode(1),
                "memory alloc \\(0 bytes\\) returned NULL\\.");
    EXPECT_EXIT(escapeNoexcept([] { throw std::bad_array_new_length(); }),
                testing::ExitedWithCode(1), "returned NULL");
    EXPECT_EXIT(escapeNoexcept([] { throw 1; }), testing::KilledBySignal(SIGABRT), "");
}

} // namespace
