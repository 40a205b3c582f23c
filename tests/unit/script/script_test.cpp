// Scriptlets as a package's install and erase run them: outcomes and
// their levels, events, interpreters and their arguments, the temporary
// file.
#include "tests/unit/run/run_fixture.h"

#include "core/zolmacro.h"
#include "lib/script.h"

namespace {

using runfix::Outcome;
using runfix::Texts;

// Scripts run by these tests write to $UNIXROOT/log inside the test's own root, and log() reads
// that file back, so an expected text proves both that a script ran and what it was given.
class Script : public runfix::Run {
  protected:
    // Installs package "a" with the given scripts (a Python dict text)
    // and more Pkg arguments.
    Outcome installA(const std::string &scripts, const std::string &more = "") {
        // The scripts text goes into the Python call unquoted and more follows it directly, so
        // more has to begin with its own comma. The single file lets a test see on disk whether
        // the package's files were put down.
        return install({pkg("Pkg('a', '1.0', '1', files=[File('/@unixroot/opt/a/f', 'x')], "
                            "scripts=" + scripts + more + ")")});
    }
    // Keeps one total per SCRIPT_ERROR event in the order they came, so one comparison checks both
    // number and level: {} is no event, {0} a single warning, {2} a single error.
    std::vector<uint64_t> scriptErrors(const Outcome &o) {
        std::vector<uint64_t> totals;
        for (const auto &e : o.events)
            if (e.what == ZOLCALLBACK_SCRIPT_ERROR)
                totals.push_back(e.total);
        return totals;
    }
    std::string log() { return read("/@unixroot/log"); }
};

// Serves installs and erases alike: installed is the state after the operation, so in the erase
// table true means that the erase was refused.
struct OutcomeCase {
    const char *what;
    const char *scripts;
    int rc;
    bool installed;
    const char *message;            // a line the log holds
    std::vector<uint64_t> errors;   // totals of the SCRIPT_ERROR events
};

// A failing %pre stops the install before any file is placed. By the time %post runs the package
// is in, so an exit status only warns and leaves rc at 0; death by a signal or an interpreter that
// is not built in gives rc -1, yet the package stays.
TEST_F(Script, Outcomes) {
    const std::vector<OutcomeCase> cases = {
        {"%pre exits 1", "{'pre': 'exit 1'}", -1, false,
         "error: %pre(a-1.0-1.i386) scriptlet failed, exit status 1\n", {2}},
        {"%pre failure names the step", "{'pre': 'exit 3'}", -1, false,
         "error:   install: %pre scriptlet failed (2), skipping a-1.0-1\n", {2}},
        {"%post exits 1", "{'post': 'exit 1'}", 0, true,
         "warning: %post(a-1.0-1.i386) scriptlet failed, exit status 1\n", {0}},
        {"%post killed", "{'post': 'kill -9 $$'}", -1, true,
         "error: %post(a-1.0-1.i386) scriptlet failed, signal 9\n", {2}},
        {"empty body", "{'post': ''}", 0, true, "", {}},
        {"<lua>", "{'post': 'x', 'post_prog': '<lua>'}", -1, true,
         "error: <lua> scriptlet support not built in\n", {2}},
        {"%pre succeeds", "{'pre': 'exit 0'}", 0, true, "", {}},
    };
    for (const OutcomeCase &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = installA(c.scripts);
        EXPECT_EQ(o.rc, c.rc) << o.log;
        EXPECT_EQ(installed(), c.installed ? Texts{"a-1.0-1.i386"} : Texts{});
        EXPECT_EQ(exists("/@unixroot/opt/a/f"), c.installed);
        EXPECT_TRUE(has(o.log, c.message)) << o.log;
        EXPECT_EQ(scriptErrors(o), c.errors);
        // The event's amount is the script's tag. The expected tag is read from the row's text: in
        // "{'pre'" the characters at 2 and 3 are p and r, in "{'post'" they are p and o. A new row
        // must therefore start with the key of the script that fails.
        for (const auto &e : o.events)
            if (e.what == ZOLCALLBACK_SCRIPT_ERROR)
                EXPECT_EQ(e.amount, c.scripts[2] == 'p' && c.scripts[3] == 'r'
                                        ? static_cast<uint64_t>(ZOLTAG_PREIN)
                                        : static_cast<uint64_t>(ZOLTAG_POSTIN));
        // The rows share one root, so the package has to go before the next row, or that row would
        // no longer be a first install.
        if (c.installed)
            ASSERT_EQ(erase({"a"}, ZOLTRANS_FLAG_NOSCRIPTS).rc, 0);
    }
}

TEST_F(Script, EraseOutcomes) {
    // A failing %preun keeps the package; a failing %postun only warns.
    const std::vector<OutcomeCase> cases = {
        {"%preun exits 1", "{'preun': 'exit 1'}", -1, true,
         "error: %preun(a-1.0-1.i386) scriptlet failed, exit status 1\n", {2}},
        {"%postun exits 1", "{'postun': 'exit 1'}", 0, false,
         "warning: %postun(a-1.0-1.i386) scriptlet failed, exit status 1\n", {0}},
    };
    for (const OutcomeCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The erase scripts play no part in the install, so it has to succeed in both rows;
        // otherwise the erase below would have nothing to act on.
        ASSERT_EQ(installA(c.scripts).rc, 0);
        Outcome o = erase({"a"});
        EXPECT_EQ(o.rc, c.rc) << o.log;
        EXPECT_EQ(installed(), c.installed ? Texts{"a-1.0-1.i386"} : Texts{});
        EXPECT_EQ(exists("/@unixroot/opt/a/f"), c.installed);
        EXPECT_TRUE(has(o.log, c.message)) << o.log;
        EXPECT_EQ(scriptErrors(o), c.errors);
        // After the %preun row the package is still there, and a plain erase would run the same
        // failing script and be refused again. Leaving scripts out is what gets rid of it.
        if (c.installed)
            ASSERT_EQ(erase({"a"}, ZOLTRANS_FLAG_NOSCRIPTS).rc, 0);
    }
}

TEST_F(Script, InterpreterGetsTheFileAndTheNumber) {
    // The script logs its arguments, a bar and then its own source read through sys.argv[0]. The
    // log thus starts with "1|i": the number 1, the bar, and the first letter of "import".
    Outcome o = installA(
        "{'post': 'import os, sys\\nopen(os.environ[\"UNIXROOT\"] + \"/log\", \"w\")"
        ".write(\" \".join(sys.argv[1:]) + \"|\" + open(sys.argv[0]).read())\\n', "
        "'post_prog': '/usr/bin/python3'}");
    ASSERT_EQ(o.rc, 0) << o.log;
    // The interpreter runs the file itself: no "-c", the number after it.
    EXPECT_EQ(log().substr(0, 3), "1|i");
    // Text from further into the body shows that argv[0] named the file with the script in it.
    EXPECT_TRUE(has(log(), "sys.argv")) << log();
}

TEST_F(Script, InterpreterWordsBeforeTheFile) {
    // With an array as post_prog, the words after the program come before the file name. sh takes
    // -e as an option and the file as its script, so $0 is the temporary file and $1 the number.
    Outcome o = installA("{'post': 'echo \"$0 $1 $2\" > \"$UNIXROOT/log\"', "
                         "'post_prog': ['/bin/sh', '-e']}");
    ASSERT_EQ(o.rc, 0) << o.log;
    std::string l = log();
    EXPECT_TRUE(has(l, "/var/tmp/zol-tmp.")) << l;
    // $2 is unset but stands inside the quotes, so its space stays: the line ends in " 1 " and a
    // newline, four characters. A second number would show up here.
    EXPECT_EQ(l.substr(l.size() - 4), " 1 \n") << l;
}

// sh -c hands the first word after the command text to $0, not $1, which is why the command prints
// $0 to show the number.
TEST_F(Script, InterpreterWithoutBody) {
    // Only the interpreter's words and the number: here a shell command.
    Outcome o = install({pkg("Pkg('a', '1.0', '1', extra=[[1086, 'STRING_ARRAY', "
                             "['/bin/sh', '-c', 'echo \"only $0\" > \"$UNIXROOT/log\"']]])")});
    ASSERT_EQ(o.rc, 0) << o.log;
    EXPECT_EQ(log(), "only 1\n");
}

// The number counts the versions of the package that are there once the step is done: 1 on a first
// install, 2 for the new version in an upgrade, 1 for the old one then leaving, 0 on the last
// erase. Since every script appends, the order of lines is the order of runs.
TEST_F(Script, FirstNumberOnInstallUpgradeErase) {
    const char *scripts = "scripts={'pre': 'echo pre $1 >> \"$UNIXROOT/log\"', "
                          "'post': 'echo post $1 >> \"$UNIXROOT/log\"', "
                          "'preun': 'echo preun $1 >> \"$UNIXROOT/log\"', "
                          "'postun': 'echo postun $1 >> \"$UNIXROOT/log\"'}";
    std::string v1 = pkg(std::string("Pkg('a', '1.0', '1', ") + scripts + ")");
    std::string v2 = pkg(std::string("Pkg('a', '2.0', '1', ") + scripts + ")");
    ASSERT_EQ(install({v1}).rc, 0);
    EXPECT_EQ(log(), "pre 1\npost 1\n");
    // Removing the log makes the next comparison cover the upgrade alone.
    sh("rm '" + dir_ + "/log'");
    Outcome up = install({v2}, 0, 0, true);
    ASSERT_EQ(up.rc, 0) << up.log;
    EXPECT_EQ(log(), "pre 2\npost 2\npreun 1\npostun 1\n");
    EXPECT_EQ(installed(), Texts{"a-2.0-1.i386"});
    sh("rm '" + dir_ + "/log'");
    ASSERT_EQ(erase({"a"}).rc, 0);
    EXPECT_EQ(log(), "preun 0\npostun 0\n");
    EXPECT_EQ(installed(), Texts{});
}

TEST_F(Script, DebugKeepsTheTracedFile) {
    uint32_t old = zollogSetMask(ZOLLOG_MASK_ALL);
    Outcome o = installA("{'post': 'true'}");
    // The mask is shared by the whole process, so it goes back before the first assertion that
    // could leave the test early.
    zollogSetMask(old);
    ASSERT_EQ(o.rc, 0) << o.log;
    EXPECT_TRUE(has(o.log, "D:   install: %post(a-1.0-1.i386) scriptlet start\n")) << o.log;
    // The end of the file's name is not known beforehand. The pattern stands outside the quotes so
    // that the shell expands it, while the directory stays quoted.
    FILE *p = popen(("cat '" + dir_ + "'/var/tmp/zol-tmp.*").c_str(), "r");
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    // The body is "true"; the line before it is added under debug so that the shell traces its
    // commands.
    EXPECT_EQ(std::string(buf, n), "set -x\ntrue");
}

// The counterpart of the debug test: under the normal mask nothing is left in the temporary
// directory.
TEST_F(Script, TemporaryFileRemoved) {
    ASSERT_EQ(installA("{'post': 'true'}").rc, 0);
    FILE *p = popen(("ls '" + dir_ + "/var/tmp'").c_str(), "r");
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_EQ(n, 0u) << buf;
}

TEST_F(Script, NoTemporaryDirectory) {
    // A missing directory is made; one that cannot be (below a plain file)
    // fails the scriptlet.
    sh("touch '" + dir_ + "/plainfile'");
    addMacro(nullptr, "_tmppath", nullptr, "/@unixroot/plainfile/tmp", ZOLMIL_CMDLINE);
    Outcome o = installA("{'pre': 'true'}");
    // Deleting takes off only the definition added above, and happens before the checks so that
    // later tests get their usual directory back.
    delMacro(nullptr, "_tmppath");
    EXPECT_EQ(o.rc, -1);
    EXPECT_TRUE(has(o.log, "error: Couldn't create temporary file for %pre(a-1.0-1.i386): "))
        << o.log;
    // The failure counts like that of a %pre that ran and failed: level 2, and the package is not
    // installed.
    EXPECT_EQ(scriptErrors(o), std::vector<uint64_t>{2});
    EXPECT_EQ(installed(), Texts{});
}

TEST(ScriptNames, Tables) {
    EXPECT_STREQ(scriptTagName(ZOLTAG_PREIN), "%pre");
    EXPECT_STREQ(scriptTagName(ZOLTAG_VERIFYSCRIPT), "%verify");
    EXPECT_STREQ(scriptTagName(ZOLTAG_TRIGGERPREIN), "%triggerprein");
    EXPECT_STREQ(scriptTagName(ZOLTAG_TRIGGERPOSTUN), "%triggerpostun");
    // A tag that is no script's still gets a printable name, so messages can use the result
    // without testing it.
    EXPECT_STREQ(scriptTagName(ZOLTAG_NAME), "%unknownscript");
    EXPECT_EQ(triggerSenseTag(ZOLSENSE_TRIGGERIN), 1100);
    EXPECT_EQ(triggerSenseTag(ZOLSENSE_TRIGGERUN), 1101);
    EXPECT_EQ(triggerSenseTag(ZOLSENSE_TRIGGERPOSTUN), 1102);
    EXPECT_EQ(triggerSenseTag(ZOLSENSE_TRIGGERPREIN), 1171);
    // Exactly one sense bit has a tag. Two bits together give -1, so a caller has to pass them one
    // at a time.
    EXPECT_EQ(triggerSenseTag(ZOLSENSE_TRIGGERIN | ZOLSENSE_TRIGGERUN), -1);
}

} // namespace
