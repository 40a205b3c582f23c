// Triggers: which scripts the installation or erasure of one package runs
// in another, how often, and with which numbers.
#include "tests/unit/run/run_fixture.h"

namespace {

using runfix::Outcome;
using runfix::Texts;

// Each script appends a line to the log in the test's root, so the log shows which triggers ran,
// in which order, how often and with which numbers. When none ran, log() gives "<missing>".
class Trigger : public runfix::Run {
  protected:
    std::string log() { return read("/@unixroot/log"); }
    void clearLog() { sh("rm -f '" + dir_ + "/log'"); }
    // Builds a body that appends its name and both numbers: rec("in") run with 1 and 1 adds the
    // line "in 1 1". The body has double quotes only, because callers paste it into a
    // single-quoted Python string.
    static std::string rec(const char *what) {
        return std::string("echo ") + what + " $1 $2 >> \"$UNIXROOT/log\"";
    }
};

TEST_F(Trigger, InOnInstalledPackageRunsOnceInThePostStep) {
    ASSERT_EQ(install({pkg("Pkg('a', '1.0', '1')")}).rc, 0);
    // A trigger is given as its kind, target name, comparison, version and body; an empty
    // comparison and version match whatever version is there.
    std::string b = pkg("Pkg('b', '1.0', '1', scripts={'post': 'echo post >> \"$UNIXROOT/log\"'}, "
                        "triggers=[('in', 'a', '', '', '" + rec("in") + "')])");
    Outcome o = install({b});
    ASSERT_EQ(o.rc, 0) << o.log;
    // After %post; (installed b, installed a).
    EXPECT_EQ(log(), "post\nin 1 1\n");
}

TEST_F(Trigger, InstallingTheTargetFiresTheInstalledTrigger) {
    ASSERT_EQ(install({pkg("Pkg('b', '1.0', '1', triggers=[('prein', 'a', '', '', '" +
                           rec("prein") + "'), ('in', 'a', '', '', '" + rec("in") + "')])")})
                  .rc,
              0);
    // Installing b alone fires neither of its triggers, since no a is present. This also shows
    // that the lines checked below come from installing a.
    EXPECT_EQ(log(), "<missing>");
    Outcome o = install({pkg("Pkg('a', '1.0', '1')")});
    ASSERT_EQ(o.rc, 0) << o.log;
    // Before install a is not counted yet; after it is.
    EXPECT_EQ(log(), "prein 1 0\nin 1 1\n");
}

TEST_F(Trigger, EraseCounts) {
    // Both packages go in together; only the erase is of interest, so the log is emptied before
    // it.
    ASSERT_EQ(install({pkg("Pkg('a', '1.0', '1')"),
                       pkg("Pkg('b', '1.0', '1', triggers=[('un', 'a', '', '', '" + rec("un") +
                           "'), ('postun', 'a', '', '', '" + rec("postun") + "')])")})
                  .rc,
              0);
    clearLog();
    // The second number is already 0 for the un trigger, although it runs before a is removed: the
    // package about to go is left out of the count in both steps.
    Outcome o = erase({"a"});
    ASSERT_EQ(o.rc, 0) << o.log;
    // (installed b, installed a less the one going).
    EXPECT_EQ(log(), "un 1 0\npostun 1 0\n");
}

TEST_F(Trigger, VersionConditionDecides) {
    ASSERT_EQ(install({pkg("Pkg('a', '1.0', '1')")}).rc, 0);
    // The installed a is 1.0, so ">= 2.0" fails and "< 2.0" holds. Each condition has its own
    // script, and the log shows that only the one that holds ran.
    ASSERT_EQ(install({pkg("Pkg('b', '1.0', '1', triggers=[('in', 'a', '>=', '2.0', '" +
                           rec("new") + "'), ('in', 'a', '<', '2.0', '" + rec("old") + "')])")})
                  .rc,
              0);
    EXPECT_EQ(log(), "old 1 1\n");
}

TEST_F(Trigger, SharedScriptRunsOnce) {
    ASSERT_EQ(install({pkg("Pkg('a', '1.0', '1')"), pkg("Pkg('c', '1.0', '1')")}).rc, 0);
    // Both conditions hold, as a and c are installed, and both name the same body. Running once
    // per condition would log two lines; one is expected.
    ASSERT_EQ(install({pkg("Pkg('b', '1.0', '1', triggers=[('in', 'a', '', '', '" + rec("in") +
                           "'), ('in', 'c', '', '', '" + rec("in") + "')])")})
                  .rc,
              0);
    EXPECT_EQ(log(), "in 1 1\n");
}

TEST_F(Trigger, SelfTriggerFiresTwice) {
    // Once as an installed package's trigger on the element, once as the
    // element's own trigger on the installed package: itself.
    Outcome o = install({pkg("Pkg('b', '1.0', '1', triggers=[('in', 'b', '', '', '" + rec("in") +
                             "')])")});
    ASSERT_EQ(o.rc, 0) << o.log;
    EXPECT_EQ(log(), "in 1 1\nin 1 1\n");
}

TEST_F(Trigger, FailingTriggerWarnsWithTheElementName) {
    ASSERT_EQ(install({pkg("Pkg('b', '1.0', '1', triggers=[('in', 'a', '', '', 'exit 4')])")}).rc,
              0);
    Outcome o = install({pkg("Pkg('a', '1.0', '1')")});
    EXPECT_EQ(o.rc, 0) << o.log;
    // The message names a, the package being installed, although the script belongs to b.
    EXPECT_TRUE(has(o.log, "warning: %triggerin(a-1.0-1.i386) scriptlet failed, exit status 4\n"))
        << o.log;
    // Without this count the loop below would pass when no event came at all.
    ASSERT_EQ(count(o, ZOLCALLBACK_SCRIPT_ERROR), 1);
    for (const auto &e : o.events)
        if (e.what == ZOLCALLBACK_SCRIPT_ERROR) {
            // 1100 is the tag triggerSenseTag gives for ZOLSENSE_TRIGGERIN. The total of 0 marks a
            // warning, in line with the rc of 0 above.
            EXPECT_EQ(e.amount, 1100u);
            EXPECT_EQ(e.total, 0u);
        }
}

TEST_F(Trigger, NoTriggersFlag) {
    ASSERT_EQ(install({pkg("Pkg('b', '1.0', '1', triggers=[('in', 'a', '', '', '" + rec("in") +
                           "')])")})
                  .rc,
              0);
    // a carries a %post of its own to show that the flag holds back triggers and leaves ordinary
    // scripts running.
    ASSERT_EQ(install({pkg("Pkg('a', '1.0', '1', scripts={'post': '" + rec("post") + "'})")},
                      ZOLTRANS_FLAG_NOTRIGGERS)
                  .rc,
              0);
    // %post gets one number. $2 is empty and unquoted in the body, so the shell drops it and the
    // line has no space at its end.
    EXPECT_EQ(log(), "post 1\n");
}

} // namespace

namespace {

class DamagedTrigger : public runfix::Run {};

// Trigger arrays that do not fit together run nothing and fail nothing.
TEST_F(DamagedTrigger, IndexesOutsideTheScripts) {
    // Each row breaks the fit in another way. In the last one, index 1 does name the second of two
    // scripts, but there is only one interpreter, so the index must be checked against both
    // arrays.
    const char *cases[] = {
        // index 5 names no script
        "extra=[[1065, 'STRING_ARRAY', ['echo x > \"$UNIXROOT/log\"']], [1092, 'STRING_ARRAY', "
        "['/bin/sh']], [1066, 'STRING_ARRAY', ['a']], [1067, 'STRING_ARRAY', ['']], "
        "[1068, 'INT32', [0x10000]], [1069, 'INT32', [5]]]",
        // no index for the condition
        "extra=[[1065, 'STRING_ARRAY', ['echo x > \"$UNIXROOT/log\"']], [1092, 'STRING_ARRAY', "
        "['/bin/sh']], [1066, 'STRING_ARRAY', ['a', 'a']], [1067, 'STRING_ARRAY', ['', '']], "
        "[1068, 'INT32', [0x20000, 0x10000]], [1069, 'INT32', [0]]]",
        // more scripts than interpreters
        "extra=[[1065, 'STRING_ARRAY', ['true', 'echo x > \"$UNIXROOT/log\"']], "
        "[1092, 'STRING_ARRAY', ['/bin/sh']], [1066, 'STRING_ARRAY', ['a']], "
        "[1067, 'STRING_ARRAY', ['']], [1068, 'INT32', [0x10000]], [1069, 'INT32', [1]]]",
    };
    // With a present the conditions have a target, so a script that stays silent does so because
    // of the damaged arrays and not for want of a match.
    ASSERT_EQ(install({pkg("Pkg('a', '1', '1')")}).rc, 0);
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        Outcome o = install({pkg(std::string("Pkg('b', '1', '1', ") + c + ")")});
        EXPECT_EQ(o.rc, 0) << o.log;
        EXPECT_EQ(read("/@unixroot/log"), "<missing>");
        // b has to go so that the next row installs it afresh, with its own arrays.
        ASSERT_EQ(erase({"b"}, ZOLTRANS_FLAG_NOSCRIPTS).rc, 0);
        sh("rm -f '" + dir_ + "/log'");
    }
}

} // namespace
