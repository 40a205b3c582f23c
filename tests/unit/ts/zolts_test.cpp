// The transaction set: creation from the configuration, the root
// directory, references and "--stats", notification, and package labels.
#include <gtest/gtest.h>

#include <string>

#include "core/argv.h"
#include "core/zolmacro.h"
#include "lib/zolts.h"
#include "lib/zolts_internal.h"
#include "tests/unit/ts/tsfixture.h"

namespace {

using tsfix::Messages;

class Ts : public tsfix::Root {};

// Keeps one macro definition in force for the guard's own scope, so each loop pass below starts
// from its own value and nothing leaks into later tests. The name is held as a bare pointer for
// the destructor, so it must outlive the guard; string literals do.
struct MacroGuard {
    const char *name;
    MacroGuard(const char *n, const char *body) : name(n) { addMacro(nullptr, n, nullptr, body, -1); }
    ~MacroGuard() { delMacro(nullptr, name); }
};

TEST_F(Ts, LanguagesAndColoursFromTheConfiguration) {
    struct Case {
        const char *langs;
        // "all" cancels the list even when it follows a real language, so "en:all" gives no list
        // instead of two entries. Empty fields are not counted: "en::de:" still yields just en and
        // de.
        int count; // -1: no list
    } cases[] = {{"en:all", -1}, {"en:de", 2}, {"all", -1}, {"en::de:", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.langs);
        MacroGuard g("_install_langs", c.langs);
        // The guard has to come before this call, because the list is inspected as creation left
        // it.
        zolts ts = zoltsCreate();
        ARGV_t langs = ts->installLangs;
        EXPECT_EQ(langs ? argvCount(langs) : -1, c.count);
        zoltsFree(ts);
    }
    struct ColorCase {
        const char *pref; // nullptr: undefined
        // An undefined preference and "0" both end up as 2, so zero acts as "no preference" and
        // not as a value of its own.
        uint32_t want;
    } colors[] = {{nullptr, 2}, {"0", 2}, {"1", 1}, {"4", 4}};
    for (const ColorCase &c : colors) {
        SCOPED_TRACE(c.pref ? c.pref : "undefined");
        // Pushing an undefined level over the site value hides it.
        MacroGuard g("_prefer_color", c.pref ? c.pref : "%{nil}");
        zolts ts = zoltsCreate();
        EXPECT_EQ(zoltsPrefColor(ts), c.want);
        zoltsFree(ts);
    }
}

TEST_F(Ts, RootDirectory) {
    struct Case {
        const char *given;
        int rc;
        // An accepted path is normalised and given a trailing slash. For "/mnt//sys/./x/.." the
        // doubled slash collapses, "." disappears and "x/.." cancels out, leaving "/mnt/sys/". A
        // relative path, a drive letter and a URL are refused.
        const char *stored; // what zoltsRootDir gives afterwards
    } cases[] = {
        {"/", 0, "/"},
        {"/mnt/sys/", 0, "/mnt/sys/"},
        {"/mnt//sys/./x/..", 0, "/mnt/sys/"},
        {"/@unixroot", 0, "/@unixroot/"},
        {"mnt", -1, "/old/"},
        {"C:/x", -1, "/old/"},
        {"ftp://host/x", -1, "/old/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        zolts ts = zoltsCreate();
        EXPECT_EQ(zoltsRootDir(ts), nullptr);
        // A known earlier root shows that a refused path leaves the stored value alone: those
        // cases must still read back "/old/".
        ASSERT_EQ(zoltsSetRootDir(ts, "/old"), 0);
        EXPECT_EQ(zoltsSetRootDir(ts, c.given), c.rc);
        EXPECT_STREQ(zoltsRootDir(ts), c.stored);
        zoltsFree(ts);
    }
    zolts ts = zoltsCreate();
    // A null path is valid and selects "/", whereas a null set is an error.
    EXPECT_EQ(zoltsSetRootDir(ts, nullptr), 0);
    EXPECT_STREQ(zoltsRootDir(ts), "/");
    EXPECT_EQ(zoltsSetRootDir(nullptr, "/"), -1);
    zoltsFree(ts);
}

TEST_F(Ts, NullSetValues) {
    EXPECT_EQ(zoltsFlags(nullptr), 0u);
    EXPECT_EQ(zoltsTid(nullptr), -1);
    EXPECT_EQ(zoltsSetTid(nullptr, 5), -1);
    EXPECT_EQ(zoltsRootDir(nullptr), nullptr);
    EXPECT_EQ(zoltsNElements(nullptr), 0);
    EXPECT_EQ(zoltsElement(nullptr, 0), nullptr);
    EXPECT_EQ(zoltsOp(nullptr, 0), nullptr);
    EXPECT_EQ(zoltsProblems(nullptr), nullptr);
    // Failure is 1 here, not -1 as in the other setters; success is 0.
    EXPECT_EQ(zoltsSetDBMode(nullptr, 0), 1);
    EXPECT_EQ(zoltsSetKeyring(nullptr, nullptr), -1);
    EXPECT_EQ(zoltsNotify(nullptr, nullptr, ZOLCALLBACK_TRANS_START, 0, 0), nullptr);
    EXPECT_EQ(zoltsFree(nullptr), nullptr);
}

TEST_F(Ts, AccessorsReturnTheOldValue) {
    zolts ts = zoltsCreate();
    EXPECT_EQ(zoltsSetFlags(ts, ZOLTRANS_FLAG_TEST), 0u);
    // Setting zero hands back the flag stored by the call before, which shows that the first call
    // really took effect.
    EXPECT_EQ(zoltsSetFlags(ts, 0), ZOLTRANS_FLAG_TEST);
    EXPECT_EQ(zoltsSetVSFlags(ts, ZOLVSF_NOHDRCHK), 0u);
    EXPECT_EQ(zoltsVSFlags(ts), ZOLVSF_NOHDRCHK);
    int32_t tid = zoltsTid(ts);
    EXPECT_GT(tid, 0); // the time of creation
    EXPECT_EQ(zoltsSetTid(ts, 42), tid);
    EXPECT_EQ(zoltsTid(ts), 42);
    EXPECT_EQ(zoltsSetColor(ts, 3), 0u);
    EXPECT_EQ(zoltsColor(ts), 3u);
    zoltsSetCurrDir(ts, "/tmp");
    EXPECT_STREQ(zoltsCurrDir(ts), "/tmp");
    zoltsSetCurrDir(ts, nullptr);
    EXPECT_EQ(zoltsCurrDir(ts), nullptr);
    EXPECT_EQ(zoltsOp(ts, 16), &ts->ops[16]);
    // Index 16 is the last one accepted; one past it gives null, not a pointer beyond the table.
    EXPECT_EQ(zoltsOp(ts, 17), nullptr);
    EXPECT_EQ(zoltsGetDBMode(ts), 0);
    EXPECT_EQ(zoltsSetDBMode(ts, ZOLTS_DBMODE_NEVER), 0);
    EXPECT_EQ(zoltsGetDBMode(ts), ZOLTS_DBMODE_NEVER);
    zoltsFree(ts);
}

TEST_F(Ts, ReferencesAndStatistics) {
    // Both switches are globals, so they are put back to 0 below to keep other tests' stderr
    // quiet.
    _zolts_stats = 1;
    _zolts_debug = 1;
    zolts ts = zoltsCreate();
    zolop op = zoltsOp(ts, ZOLTS_OP_DIGEST);
    zolswEnter(op, 0);
    // One enter and exit pair makes a count of 1, and 1500000 bytes is later printed as 1.500000
    // MB.
    zolswExit(op, 1500000);
    zolswEnter(zoltsOp(ts, ZOLTS_OP_RESERVED), 0);
    // Creation holds the first reference and this adds a second, so it takes two zoltsFree calls
    // to destroy the set. Linking before the capture starts keeps its own trace out of the checked
    // text.
    zoltsLink(ts, "test");

    testing::internal::CaptureStderr();
    EXPECT_EQ(zoltsFree(ts), nullptr); // only drops one reference
    std::string first = testing::internal::GetCapturedStderr();
    // The trace shows the count before the drop, hence 2. Statistics must wait for the last
    // reference, so "total:" may not appear yet.
    EXPECT_NE(first.find(" -- 2 tsCreate\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("total:"), std::string::npos);

    testing::internal::CaptureStderr();
    zoltsFree(ts);
    std::string last = testing::internal::GetCapturedStderr();
    _zolts_stats = 0;
    _zolts_debug = 0;
    EXPECT_NE(last.find("   total:        "), std::string::npos) << last;
    EXPECT_NE(last.find("   digest:            1      1.500000 MB"), std::string::npos) << last;
    // An operation that was never entered has a zero count and gets no line.
    EXPECT_EQ(last.find("check:"), std::string::npos) << last;
    // The reserved operation is never printed, whatever it counted.
    size_t lines = 0;
    for (char c : last)
        lines += c == '\n';
    EXPECT_EQ(lines, 3u) << last; // the trace, total and digest
}

TEST_F(Ts, PrintStatFormat) {
    zolop_s op{};
    op.count = 3;
    // Megabytes are decimal: 1048576 bytes print as 1.048576, not 1.000000. Microseconds are
    // likewise divided by a million.
    op.bytes = 1048576;
    op.usecs = 2500001;
    testing::internal::CaptureStderr();
    zoltsPrintStat("install:     ", &op);
    zolop_s none{};
    zoltsPrintStat("erase:       ", &none);
    zoltsPrintStat(nullptr, &op);
    // Three calls but a single line: a zero count and a null name each print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "   install:           3      1.048576 MB      2.500001 secs\n");
}

struct Notified {
    int calls = 0;
    zolCallbackType what = 0;
    uint64_t amount = 0, total = 0;
    const void *key = nullptr;
};

// The data argument is the pointer registered with the callback. Returning it lets the test check
// that zoltsNotify passes the callback's result through.
void *recordNotify(Header h, zolCallbackType what, uint64_t amount, uint64_t total, const void *key,
                   void *data) {
    auto *n = static_cast<Notified *>(data);
    n->calls++;
    n->what = what;
    n->amount = amount;
    n->total = total;
    n->key = key;
    EXPECT_EQ(h, nullptr);
    return n;
}

TEST_F(Ts, NotifyWithoutAndWithCallback) {
    zolts ts = zoltsCreate();
    // With no callback registered, notifying is harmless and returns null.
    EXPECT_EQ(zoltsNotify(ts, nullptr, ZOLCALLBACK_TRANS_START, 6, 2), nullptr);
    Notified n;
    zoltsSetNotifyCallback(ts, recordNotify, &n);
    EXPECT_EQ(zoltsNotify(ts, nullptr, ZOLCALLBACK_TRANS_START, 6, 2), &n);
    EXPECT_EQ(n.calls, 1);
    EXPECT_EQ(n.what, ZOLCALLBACK_TRANS_START);
    EXPECT_EQ(n.amount, 6u);
    EXPECT_EQ(n.total, 2u);
    EXPECT_EQ(n.key, nullptr);
    zoltsFree(ts);
}

TEST_F(Ts, LabelRewrite) {
    struct Case {
        const char *label;
        // "(" becomes "-", the epoch up to ":" is dropped and ")" vanishes, so
        // "bash(12:4.0-1).x86_64" gives "bash-4.0-1" with x86_64 split off. In "bash-4.0-1.2" the
        // suffix is not taken for an architecture and stays in the key. An empty name is
        // tolerated: "(1:2)" becomes "-2".
        const char *key;
        const char *arch;
    } cases[] = {
        {"bash", "bash", ""},
        {"bash-4.0", "bash-4.0", ""},
        {"bash-4.0-1", "bash-4.0-1", ""},
        {"bash(4.0-1)", "bash-4.0-1", ""},
        {"bash(1:4.0-1)", "bash-4.0-1", ""},
        {"bash(1:4.0-1).noarch", "bash-4.0-1", "noarch"},
        {"bash(12:4.0-1).x86_64", "bash-4.0-1", "x86_64"},
        {"bash-4.0-1.2", "bash-4.0-1.2", ""},
        {"bash-4.0-1.noarch", "bash-4.0-1", "noarch"},
        {"(1:2)", "-2", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string key, arch;
        Messages m;
        EXPECT_EQ(zoltsRewriteLabel(c.label, &key, &arch), 0);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(arch, c.arch);
        // A label that is accepted must not log anything.
        EXPECT_EQ(m.text(), "");
    }
}

TEST_F(Ts, LabelErrors) {
    struct Case {
        const char *label;
        // A second "(" while one is open is extra, and a label ending while one is open lacks ")".
        // A ")" with none open lacks "(", as with the second one in "bash(1))".
        const char *message;
    } cases[] = {
        {"bash((1))", "error: extra '(' in package label: bash((1))\n"},
        {"bash(1", "error: missing ')' in package label: bash(1\n"},
        {"bash)1", "error: missing '(' in package label: bash)1\n"},
        {"bash(1))", "error: missing '(' in package label: bash(1))\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string key, arch;
        Messages m;
        EXPECT_EQ(zoltsRewriteLabel(c.label, &key, &arch), -1);
        EXPECT_EQ(m.text(), c.message);
        // Through the set the refusal is the same and gives no iterator.
        zolts ts = zoltsCreate();
        zoltsSetRootDir(ts, "/@unixroot");
        zoltsSetVSFlags(ts, ZOLVSF_NOHDRCHK);
        // The database must be open first, otherwise a null iterator could have a cause other than
        // the label.
        ASSERT_EQ(zoltsInitDB(ts, 0644), 0);
        // Drops what the direct call and the opening logged, so the match below can come only from
        // the iterator call.
        m.clear();
        EXPECT_EQ(zoltsInitIterator(ts, ZOLDBI_LABEL, c.label, 0), nullptr);
        EXPECT_NE(m.text().find(c.message), std::string::npos) << m.text();
        zoltsFree(ts);
    }
}

} // namespace
