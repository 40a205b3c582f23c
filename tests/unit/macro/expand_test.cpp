// The expander through its API: forms, prefixes, parametric macros,
// builtins, errors and the table's stacking.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"

namespace {

// Feeds short inputs to the macro expander and compares the resulting text, the return code and
// the logged messages. The fixture defines a common set of macros before each test and empties the
// global and command-line contexts after it, so no definition reaches the next test. expand() lets
// the expander rewrite a buffer in place, while captureLog adds messages to gErrors for errors()
// to join. gErrors keeps growing within a test, so a test that checks several failures clears it
// in between.
std::vector<std::string> gErrors;

int captureLog(zollogRec *rec, void *) {
    gErrors.push_back(rec->message ? rec->message : "");
    return 0; // swallow: the test looks at the texts
}

class Macro : public ::testing::Test {
  protected:
    void SetUp() override {
        gErrors.clear();
        zollogSetCallback(captureLog, nullptr);
        define("_sample hello");
        define("_nested <%{_sample}>");
        // Works before nil exists because a body is expanded when used. nil itself gives nothing:
        // %{!?nil:} tests a name that is defined by then.
        define("_empty_ok %{nil}");
        define("nil %{!?nil:}");
        // Prints a call's state in fixed order: operand count, all operands, -a, the value of -b,
        // C if -c was given, first operand, macro name. The colon makes -b take a value, so
        // "-abval -c x y" gives [2|x y|-a|val|C|x|_pm].
        define("_pm(ab:c) [%#|%*|%{-a}|%{-b*}|%{?-c:C}|%1|%0]");
        define("_argn(n) %{-n:yes}%{!-n:no}");
    }
    void TearDown() override {
        zolFreeMacros(nullptr);
        zolFreeMacros(zolCLIMacroContext);
        zollogSetCallback(nullptr, nullptr);
    }
    static void define(const char *text) { zolDefineMacro(nullptr, text, 0); }

    static std::string expand(const std::string &in, size_t size = 4096, int *rc = nullptr) {
        // The expander is told size bytes; the extra zero byte ends the string even if all of
        // those are filled. Input of size bytes or more is cut to size - 1 before expansion
        // starts.
        std::vector<char> buf(size + 1, '\0');
        memcpy(buf.data(), in.data(), std::min(in.size(), size - 1));
        int r = expandMacros(nullptr, nullptr, buf.data(), size);
        if (rc)
            *rc = r;
        return std::string(buf.data());
    }
    static std::string errors() {
        std::string all;
        for (auto &e : gErrors)
            all += e;
        return all;
    }
};

TEST_F(Macro, Forms) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"plain text", "plain text"},
        {"100%%", "100%"},
        {"%", "%"},
        {"a%{}b", "a%b"},
        {"%_sample world", "hello world"},
        {"%{_sample}x", "hellox"},
        {"%_nested", "<hello>"},
        {"%undefined_name and %{undefined_name}", "%undefined_name and %{undefined_name}"},
        {"%{?_sample}", "hello"},
        {"[%{?nope}]", "[]"},
        {"%{?_sample:yes}", "yes"},
        {"[%{?nope:yes}]", "[]"},
        {"%{!?nope:no}", "no"},
        {"[%{!?_sample:no}]", "[]"},
        {"%{?\?!!?_sample:twice}", "twice"},
        {"%?_sample", "hello"},
        {"[%!?_sample]", "[]"},
        {"[%{_empty_ok}]", "[]"},
    };
    for (auto &c : cases) {
        int rc = -1;
        EXPECT_EQ(expand(c.in, 4096, &rc), c.out) << c.in;
        EXPECT_EQ(rc, 0) << c.in << errors();
    }
}

TEST_F(Macro, Parametric) {
    // A bare call takes its arguments up to the newline and consumes it, hence "]rest". Without
    // operands %1 stays literal, while the option forms come out empty.
    struct {
        const char *in, *out;
    } cases[] = {
        {"%_pm", "[0|||||%1|_pm]"},
        {"%{_pm}", "[0|||||%1|_pm]"},
        {"%_pm one two\nrest", "[2|one two||||one|_pm]rest"},
        {"%{_pm -a -b val x}", "[1|x|-a|val||x|_pm]"},
        {"%{_pm -abval -c x y}", "[2|x y|-a|val|C|x|_pm]"},
        // Options end at the first operand.
        {"%{_pm x -a}", "[2|x -a||||x|_pm]"},
        {"%{_pm -- -a}", "[1|-a||||-a|_pm]"},
        {"%{_argn -n} %{_argn}", "yes no"},
    };
    for (auto &c : cases) {
        int rc = -1;
        EXPECT_EQ(expand(c.in, 4096, &rc), c.out) << c.in;
        EXPECT_EQ(rc, 0) << c.in << errors();
    }
    // Nothing of a call stays defined after it.
    for (const char *n : {"#", "*", "**", "0", "1", "-a", "-b*"})
        EXPECT_EQ(expand(std::string("%{?") + n + ":left}"), "") << n;
}

TEST_F(Macro, UnknownOptionStillExpandsBody) {
    int rc = -1;
    // After the option error the arguments are not defined, so %#, %* and %1 stay literal, though
    // %0 still expands. The return code remains 0, so the failure shows in the log.
    EXPECT_EQ(expand("%{_pm -x a}", 4096, &rc), "[%#|%*||||%1|_pm]");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(errors(), "Unknown option ? in _pm(ab:c)\n");
    gErrors.clear();
    expand("%{_pm -b}", 4096, &rc);
    EXPECT_EQ(errors(), "Unknown option ? in _pm(ab:c)\n");
}

TEST_F(Macro, Builtins) {
    setenv("ZOL_MACRO_TEST_VAR", "from-env", 1);
    // %{S:3} and %{P:12} build macro names, left as text here because those macros are undefined.
    // %{expand:%%{_sample}} takes two passes: the first makes %{_sample}, the second hello. Shell
    // output loses its trailing newlines, so a, x and b join to axb.
    struct {
        const char *in, *out;
    } cases[] = {
        {"%{basename:/a/b/c.tar.gz}", "c.tar.gz"},
        {"%{basename:plain}", "plain"},
        {"%{suffix:/a/b/c.tar.gz}", "gz"},
        {"[%{suffix:noext}]", "[]"},
        {"%{expand:%%{_sample}}", "hello"},
        {"%{getenv:ZOL_MACRO_TEST_VAR}", "from-env"},
        {"[%{getenv:ZOL_MACRO_TEST_UNSET}]", "[]"},
        {"%{S:3}", "%SOURCE3"},
        {"%{S:abc}", "abc"},
        {"%{P:12}", "%PATCH12"},
        {"%{F:x}", "filex.file"},
        {"[%{verbose:loud}]", "[]"},
        {"[%{!verbose:quiet}]", "[quiet]"},
        {"%{define _inner one}%_inner", "one"},
        {"%define _plain two\n%_plain", "two"},
        {"%{global _glob %_sample}%_glob", "hello"},
        {"%{echo:}x", "x"},
        {"%(echo hi)", "hi"},
        {"a%(printf 'x\\n\\n')b", "axb"},
        {"%(echo %_sample)", "hello"},
        {"[%(true)]", "[]"},
    };
    for (auto &c : cases) {
        int rc = -1;
        EXPECT_EQ(expand(c.in, 4096, &rc), c.out) << c.in;
        EXPECT_EQ(rc, 0) << c.in << errors();
    }
    unsetenv("ZOL_MACRO_TEST_VAR");
    // A builtin's name cannot be taken over by a definition.
    define("expand overridden");
    EXPECT_EQ(expand("%{expand:x}"), "x");
    // "undefine" pops one definition at a time.
    define("_stack first");
    define("_stack second");
    // The first undefine uncovers "first" below "second"; the next one empties the name, so the
    // last %_stack stays literal. The line form of undefine also swallows its newline.
    EXPECT_EQ(expand("%_stack%{undefine _stack}%_stack%undefine _stack\n%_stack"),
              "secondfirst%_stack");
}

TEST_F(Macro, Errors) {
    struct {
        const char *in, *err;
    } cases[] = {
        {"%{_sample", "Unterminated {: {_sample\n"},
        {"%(echo", "Unterminated (: (echo\n"},
        {"%{error:stop %_sample}", "stop hello\n"},
        {"%define ab x", "Macro %ab has illegal name (%define)\n"},
        {"%define 1abc x", "Macro %1abc has illegal name (%define)\n"},
        {"%define _abc(xy body", "Macro %_abc has unterminated opts\n"},
        {"%define _abc \n", "Macro %_abc has empty body\n"},
        {"%define _abc {open", "Macro %_abc has unterminated body\n"},
        {"%define _abc %{open", "Macro %_abc has unterminated body\n"},
        {"%undefine x", "Macro %x has illegal name (%undefine)\n"},
        {"%{global _abc %{_sample}", "Unterminated {: {global _abc %{_sample}\n"},
    };
    for (auto &c : cases) {
        gErrors.clear();
        int rc = -1;
        expand(c.in, 4096, &rc);
        EXPECT_EQ(rc, 1) << c.in;
        EXPECT_EQ(errors(), c.err) << c.in;
    }
    // None of the refused definitions of _abc may leave an entry behind.
    EXPECT_EQ(expand("%{?_abc:defined}"), "");
}

TEST_F(Macro, RecursionLimit) {
    // _r1 expands _r2 ... _r15 at depths 2..16: the deepest allowed.
    for (int i = 1; i < 16; i++) {
        std::string d = "_r" + std::to_string(i) + " %_r" + std::to_string(i + 1);
        define(d.c_str());
    }
    define("_r16 end");
    int rc = -1;
    // The text itself is depth 1 and the body of _r2 depth 2, so "end" in _r16 is reached at depth
    // 16. Starting from _r1 needs one more.
    EXPECT_EQ(expand("%_r2", 4096, &rc), "end");
    EXPECT_EQ(rc, 0) << errors();
    EXPECT_EQ(expand("%_r1", 4096, &rc), "");
    EXPECT_EQ(rc, 1);
    EXPECT_NE(errors().find("Recursion depth(17) greater than max(16)\n"), std::string::npos);
    gErrors.clear();
    define("_self %_self");
    expand("%_self", 4096, &rc);
    EXPECT_EQ(rc, 1);
}

TEST_F(Macro, OverflowCutsAndFails) {
    define("_long 0123456789");
    int rc = -1;
    // The full text has 20 characters. A size of 15 leaves 14 beside the terminator, so the second
    // copy is cut after 0123.
    EXPECT_EQ(expand("%_long%_long", 15, &rc), "01234567890123");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(errors(), "Target buffer overflow\n");
    gErrors.clear();
    // Exactly filling the buffer is no overflow.
    EXPECT_EQ(expand("%_long", 11, &rc), "0123456789");
    EXPECT_EQ(rc, 0) << errors();
}

TEST_F(Macro, SelfUndefiningBodyIsSafe) {
    // The definition is gone before the rest of its body is expanded. That rest, %1 included, must
    // still come out, while a second %_once finds nothing and stays literal.
    define("_once %{undefine _once}gone");
    define("_twice(x) %{undefine _twice}done %1");
    EXPECT_EQ(expand("%_once %_once"), "gone %_once");
    EXPECT_EQ(expand("%{_twice a}"), "done a");
}

TEST_F(Macro, ExpandAndNumeric) {
    // The list of parts ends at the null, and the last part expands to nothing. The caller owns
    // the returned string, an empty one included, and releases it with zolFree.
    char *s = zolExpand("%{_sample}", "-", "%{?nope:x}", nullptr);
    EXPECT_STREQ(s, "hello-");
    zolFree(s);
    s = zolExpand(nullptr, nullptr);
    EXPECT_STREQ(s, "");
    zolFree(s);
    define("_num_hex 0x1f");
    define("_num_bad 12abc");
    define("_num_yes yes");
    define("_num_no No");
    // The whole text has to be a number: 12abc gives 0, not 12. A leading 0 means octal, so 017 is
    // 1 * 8 + 7 = 15.
    struct {
        const char *in;
        int want;
    } cases[] = {{"%{_num_hex}", 31}, {"%{_num_bad}", 0}, {"%{_num_yes}", 1},
                 {"%{_num_no}", 0},   {"017", 15},        {"%{undefined_x}", 0},
                 {"42", 42},          {"", 0}};
    for (auto &c : cases)
        EXPECT_EQ(zolExpandNumeric(c.in), c.want) << c.in;
    EXPECT_EQ(zolExpandNumeric(nullptr), 0);
}

TEST_F(Macro, DumpAndUseCounts) {
    zolFreeMacros(nullptr);
    define("_b_second two");
    define("_a_first(x) one");
    addMacro(nullptr, "_c_third", nullptr, nullptr, 5);
    // One use turns the mark after the level from ":" into "=", as the dump shows for _b_second.
    EXPECT_EQ(expand("%_b_second"), "two");
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    zolDumpMacroTable(nullptr, fp);
    fclose(fp);
    EXPECT_STREQ(buf, "========================\n"
                      " -1: _a_first(x)\tone\n"
                      " -1= _b_second\ttwo\n"
                      "  5: _c_third\n"
                      "======================== active 3 empty 0\n");
    free(buf);
}

TEST_F(Macro, LoadMacrosCopiesNewestAtLevelBelow) {
    zolDefineMacro(zolCLIMacroContext, "_cli_one old", ZOLMIL_CMDLINE);
    zolDefineMacro(zolCLIMacroContext, "_cli_one new", ZOLMIL_CMDLINE);
    define("_cli_one file");
    zolLoadMacros(zolCLIMacroContext, ZOLMIL_CMDLINE);
    // Just the newest command-line definition is copied: a single delMacro below brings back
    // "file", not "old".
    EXPECT_EQ(expand("%_cli_one"), "new");
    delMacro(nullptr, "_cli_one");
    EXPECT_EQ(expand("%_cli_one"), "file");
    zolLoadMacros(nullptr, 0); // the global context onto itself: nothing
    delMacro(nullptr, "_cli_one");
    EXPECT_EQ(expand("%_cli_one"), "%_cli_one");
}

TEST_F(Macro, TableStaysSortedUnderChurn) {
    zolFreeMacros(nullptr);
    // Insert in a scrambled order, pop some, and check that every name is
    // still found (look-ups bisect, so an unsorted table loses names).
    std::vector<std::string> names;
    // 7919 shares no factor with 200, so all 200 names occur once, in the order _n0, _n119, _n38
    // and so on.
    for (int i = 0; i < 200; i++)
        names.push_back("_n" + std::to_string((i * 7919) % 200));
    for (auto &n : names)
        addMacro(nullptr, n.c_str(), nullptr, n.c_str(), 0);
    for (int i = 0; i < 200; i += 3)
        delMacro(nullptr, ("_n" + std::to_string(i)).c_str());
    for (int i = 0; i < 200; i++) {
        std::string n = "_n" + std::to_string(i);
        std::string want = (i % 3 == 0) ? "%" + n : n;
        EXPECT_EQ(expand("%" + n), want);
    }
    // The loop over 0, 3, ..., 198 removed 67 names; their slots must be given up, which leaves
    // 133.
    EXPECT_EQ(zolGlobalMacroContext->firstFree, 200 - 67);
}

} // namespace
