// The line reader: joins, expansion, conditionals, includes and the
// error texts with their file names and line numbers.
#include "spec_fixture.h"

namespace {

using spectest::SpecTest;
using spectest::gLog;

// What one run of the reader produced. Lines read before an error are kept, so a caller has to
// look at rc to tell a full read from a broken one.
struct ReadResult {
    std::vector<std::string> lines; // the non-empty lines handed out
    std::vector<int> lineNums;
    int rc = 0;                     // 1 at the end, -1 on error
};

class SpecRead : public SpecTest {
  protected:
    // Writes the text to a file, puts it on the include stack of a new record and reads until the
    // reader reports something other than a ready line. Empty lines are left out together with
    // their numbers, so both vectors stay in step.
    ReadResult readAll(const std::string &text, int strip = STRIP_TRAILINGSPACE) {
        std::string path = write("/specs/read.spec", text);
        zolSpec spec = zolSpecNew();
        pushIncludeFile(spec, path.c_str());
        ReadResult r;
        // The limit ends a reader that never finishes. rc then still says that a line is ready,
        // which fails a caller's check for the end or an error.
        for (int guard = 0; guard < 100000; guard++) {
            r.rc = readSpecLine(spec, strip);
            if (r.rc != SPEC_LINE_READY)
                break;
            if (spec->line[0]) {
                // The text is copied, because the next call to the reader changes spec->line.
                r.lines.emplace_back(spec->line);
                r.lineNums.push_back(spec->lineNum);
            }
        }
        zolSpecFree(spec);
        return r;
    }
    using Lines = std::vector<std::string>;
};

// Names for architecture and system match in either case and are split at blanks, not commas:
// "i386,x86_64" is one word that matches nothing, so the %else branch is read. A true %if inside a
// false one stays off, which leaves just "e" in the nested row. After a first %else has switched
// reading on, a second one switches it off again. A %define in a false branch has no effect.
TEST_F(SpecRead, ConditionalsTable) {
    struct Case {
        const char *text;
        std::vector<std::string> lines;
    } cases[] = {
        {"%ifarch i386 X86_64\nyes\n%endif\n", {"yes"}},
        {"%ifarch i386,x86_64\nyes\n%else\nno\n%endif\n", {"no"}},
        {"%ifnarch x86_64\nyes\n%else\nno\n%endif\n", {"no"}},
        {"%ifos Linux\nyes\n%endif\n", {"yes"}},
        {"%ifnos os2\nyes\n%endif\n", {"yes"}},
        {"%if 0\na\n%if 1\nb\n%else\nc\n%endif\nd\n%else\ne\n%endif\n", {"e"}},
        {"%if 0\na\n%else\nb\n%else\nc\n%endif\nd\n", {"b", "d"}},
        {"%if 1\n%if 0\nx\n%else\ny\n%endif\n%endif\n", {"y"}},
        {"  %if 0\nx\n  %endif\nz\n", {"z"}},
        {"%if \"%{_target_os}\" == \"linux\"\nok\n%endif\n", {"ok"}},
        {"%if 0\n%define later 1\n%endif\n%{?later:defined}%{!?later:undefined}\n",
         {"undefined"}},
    };
    for (const Case &c : cases) {
        ReadResult r = readAll(c.text);
        EXPECT_EQ(r.rc, SPEC_LINE_EOF) << c.text << errors();
        EXPECT_EQ(r.lines, c.lines) << c.text;
    }
}

// The shell command would create the marker file during expansion, so its absence shows that a
// false branch is not expanded.
TEST_F(SpecRead, FalseBranchRunsNoCommand) {
    std::string marker = root + "/ran";
    ReadResult r = readAll("%if 0\n%(touch " + marker + ")\n%endif\nafter\n");
    EXPECT_EQ(r.lines, Lines{"after"});
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    // The same command in a true branch does create the file, which proves that the first check
    // could have failed. The order matters, as the file stays once it is made.
    r = readAll("%if 1\n%(touch " + marker + ")\n%endif\n");
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
}

// An open "%{" or a final backslash makes the reader take in the next line before expanding. The
// result is then handed out one line at a time.
TEST_F(SpecRead, JoinsAndExpansion) {
    addMacro(nullptr, "two", nullptr, "2", ZOLMIL_SPEC);
    // The joined text expands to "a ", a line feed and "2 b". It comes out as two lines, and the
    // blank after "a" is stripped.
    ReadResult r = readAll("a %{expand:\n%{two}} b\nnext\n");
    EXPECT_EQ(r.lines, (Lines{"a", "2 b", "next"}));
    r = readAll("one \\\ntwo\nthree\n");
    EXPECT_EQ(r.lines, (Lines{"one \\", "two", "three"}));
    // Groups without "%" do not hold a line open.
    r = readAll("a (b\nc } d\n");
    EXPECT_EQ(r.lines, (Lines{"a (b", "c } d"}));
    // A line still open at the end of the file is handed out, not lost.
    r = readAll("last \\");
    EXPECT_EQ(r.lines, (Lines{"last \\"}));
}

// A carriage return is dropped just before a line feed, so %if and %endif are recognised in such
// files; one in the middle of a line stays.
TEST_F(SpecRead, CarriageReturnsBeforeLineFeeds) {
    ReadResult r = readAll("Name: foo\r\n%if 1\r\nyes\r\n%endif\r\nmid\rdle\r\n",
                           STRIP_NOTHING);
    EXPECT_EQ(r.rc, SPEC_LINE_EOF) << errors();
    EXPECT_EQ(r.lines, (Lines{"Name: foo\n", "yes\n", "mid\rdle\n"}));
}

// A "#" starts a comment when nothing but blanks comes before it; after other text it stays.
// Removing a comment takes its line feed too, which is why the first result is two blanks.
TEST_F(SpecRead, StripFlags) {
    ReadResult r = readAll("  # comment\nkeep # this \n\tx\t \n", STRIP_COMMENTS);
    EXPECT_EQ(r.lines, (Lines{"  ", "keep # this \n", "\tx\t \n"}));
    r = readAll("  # comment\nkeep # this \n\tx\t \n", STRIP_COMMENTS | STRIP_TRAILINGSPACE);
    // A comment line keeps its leading blanks: the parsers skip it as blank.
    EXPECT_EQ(r.lines, (Lines{"  ", "keep # this", "\tx"}));
}

TEST_F(SpecRead, IncludeInsideAndAfter) {
    write("/specs/inc.spec", "inc1\ninc2\n");
    std::string inc = root + "/specs/inc.spec";
    ReadResult r = readAll("top\n%include " + inc + "\nbottom\n");
    EXPECT_EQ(r.rc, SPEC_LINE_EOF) << errors();
    EXPECT_EQ(r.lines, (Lines{"top", "inc1", "inc2", "bottom"}));
    EXPECT_EQ(r.lineNums, (std::vector<int>{1, 1, 2, 3}));
}

TEST_F(SpecRead, IncludeFromMultiLineMacro) {
    write("/specs/inc.spec", "inc1\n");
    std::string inc = root + "/specs/inc.spec";
    // The doubled percent sign keeps %include from being expanded in the macro body; expanding the
    // macro leaves a single one for the reader to act on.
    addMacro(nullptr, "both", nullptr, ("before\n%%include " + inc + "\nafter").c_str(),
             ZOLMIL_SPEC);
    // The rest of the expanded line stays with the outer file, after the
    // included one.
    ReadResult r = readAll("%{both}\nlast\n");
    EXPECT_EQ(r.rc, SPEC_LINE_EOF) << errors();
    EXPECT_EQ(r.lines, (Lines{"before", "inc1", "after", "last"}));
}

// A false branch keeps commands and definitions from running, but %include is still acted on, so a
// missing file ends the read with an error.
TEST_F(SpecRead, IncludeInFalseBranchIsStillRead) {
    ReadResult r = readAll("%if 0\n%include /nonexistent/file.spec\n%endif\n");
    EXPECT_EQ(r.rc, SPEC_LINE_ERROR);
    EXPECT_EQ(errors(), "Unable to open /nonexistent/file.spec: No such file or directory\n");
}

// Messages with a position name the file being read, so an error inside an include gives the path
// of that include and its own line. The end of an included file also counts as an end for open
// conditionals: an %include between %if and %endif gives "Unclosed %if", although the outer file
// closes it later.
TEST_F(SpecRead, ErrorTexts) {
    std::string file = root + "/specs/read.spec";
    std::string inc = write("/specs/inc.spec", "ok\n%endif\n");
    std::string plainInc = write("/specs/plain.spec", "plain\n");
    std::string self = root + "/specs/self.spec";
    // This file includes itself, so the nesting grows until the limit of 64 stops it.
    write("/specs/self.spec", "a\n%include " + self + "\n");
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"a\n%else\n", file + ":2: Got a %else with no %if\n"},
        {"a\nb\n%endif\n", file + ":3: Got a %endif with no %if\n"},
        {"%if 1\nx\n", "Unclosed %if\n"},
        {"%if 1\n%include " + plainInc + "\n%endif\n", "Unclosed %if\n"},
        {"x\n%include " + inc + "\n", inc + ":2: Got a %endif with no %if\n"},
        {"x\n%include " + plainInc + "\ny\n%else\n", file + ":4: Got a %else with no %if\n"},
        {"%include " + root + "/specs\n", "Unable to open " + root + "/specs: Is a directory\n"},
        {"%include " + inc + " two\n", "malformed %include statement\n"},
        {"%include\"x\"\n", "malformed %include statement\n"},
        {"%include " + self + "\n", self + ":2: %include nested more than 64 deep\n"},
        {"x\n%if 1 +\n%endif\n", file + ":2: parseExpressionBoolean returns -1\n"},
        {"%if 1 = 1\n%endif\n",
         "syntax error while parsing ==\n" + file + ":1: parseExpressionBoolean returns -1\n"},
        {"x\n%{lua: bad\n", "line 2: %{lua: bad\n"},
    };
    for (const Case &c : cases) {
        gLog.clear();
        ReadResult r = readAll(c.text);
        EXPECT_EQ(r.rc, SPEC_LINE_ERROR) << c.text;
        std::string all = errors();
        // A search is used because one failure can log several messages, as the "=" row shows with
        // two.
        EXPECT_NE(all.find(c.message), std::string::npos) << c.text << "\ngot: " << all;
    }
}

// A physical line longer than the read buffer is handed out in pieces, and each piece counts as a
// line. The 20000 characters take three pieces, so "end" is number 4 although it is the second
// line of the file.
TEST_F(SpecRead, LongLinesArriveInPiecesAndOverlongLogicalLinesFail) {
    std::string longLine(20000, 'x');
    ReadResult r = readAll(longLine + "\nend\n");
    EXPECT_EQ(r.rc, SPEC_LINE_EOF);
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0].size(), SPEC_READ_BUFSIZ - 1);
    EXPECT_EQ(r.lineNums, (std::vector<int>{1, 2, 3, 4}));

    std::string joined;
    for (int i = 0; i < 12; i++)
        joined += std::string(8000, 'y') + "\\\n";
    joined += "end\n";
    r = readAll(joined);
    EXPECT_EQ(r.rc, SPEC_LINE_ERROR);
    EXPECT_NE(errors().find(root + "/specs/read.spec:11: line longer than 81919 bytes"),
              std::string::npos)
        << errors();
}

} // namespace
