// Macro files (line joining, levels, refused lines), the macro-file list
// with its skipped suffixes and the command-line definitions on top, and
// the builtins that look at files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"

namespace {

// Loads macro files from a scratch directory and checks what they define, which definition wins
// and what is logged when a line is refused. SetUp makes a new directory for each test, write()
// fills it, and the loaded table is read back through dump() or expand(). TearDown empties both
// macro contexts and removes the directory. gLog gets one entry per log record, so tests can count
// messages as well as compare them.
std::vector<std::string> gLog;

int captureLog(zollogRec *rec, void *) {
    gLog.push_back(rec->message ? rec->message : "");
    return 0;
}

std::string expand(const std::string &text) {
    char *s = zolExpand(text.c_str(), nullptr);
    std::string r(s);
    zolFree(s);
    return r;
}

class MacroFile : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/macrofile-test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        gLog.clear();
        zollogSetCallback(captureLog, nullptr);
    }
    void TearDown() override {
        zolFreeMacros(nullptr);
        zolFreeMacros(zolCLIMacroContext);
        zollogSetCallback(nullptr, nullptr);
        ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    std::string write(const std::string &name, const std::string &text) {
        std::string p = dir + "/" + name;
        // The unnamed stream closes at the end of this statement, so the text is written out
        // before the path is returned. Binary mode keeps \r\n as given.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string dump() {
        char *buf = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&buf, &len);
        zolDumpMacroTable(nullptr, fp);
        fclose(fp);
        std::string r(buf);
        free(buf);
        return r;
    }
};

TEST_F(MacroFile, LinesJoinAndDefineAtFileLevel) {
    // A trailing backslash is dropped but its newline stays in the body, and an open { or (
    // carries a definition over line ends without one. The \r of a CRLF ending is removed even
    // inside a group. The line that is no definition is ignored and does not make the load fail.
    std::string p = write("m", "# a comment\n"
                               "   %_indented yes\n"
                               "%_joined first \\\n"
                               "second\n"
                               "%_group %{expand:a\r\n"
                               "b}\n"
                               "%_crlf one\r\n"
                               "%_paren %(echo x\n"
                               ")\n"
                               "not a definition\n"
                               "%_last no-newline");
    ASSERT_EQ(zolLoadMacroFile(nullptr, p.c_str()), 0);
    EXPECT_EQ(dump(), "========================\n"
                      "-14: _crlf\tone\n"
                      "-14: _group\t%{expand:a\nb}\n"
                      "-14: _indented\tyes\n"
                      "-14: _joined\tfirst \nsecond\n"
                      "-14: _last\tno-newline\n"
                      "-14: _paren\t%(echo x\n)\n"
                      "======================== active 6 empty 0\n");
    EXPECT_EQ(expand("%_paren"), "x");
    EXPECT_EQ(zolLoadMacroFile(nullptr, (dir + "/missing").c_str()), -1);
}

TEST_F(MacroFile, OverlongLineIsRefusedWhole) {
    std::string big(20000, 'x');
    std::string p = write("m", "%_before ok\n%_big " + big + "\n%_after ok\n");
    // The load reports failure yet keeps the definitions on both sides of the refused line.
    EXPECT_EQ(zolLoadMacroFile(nullptr, p.c_str()), -1);
    EXPECT_EQ(expand("%{?_big:defined}"), "");
    EXPECT_EQ(expand("%_before %_after"), "ok ok");
    ASSERT_EQ(gLog.size(), 1u);
    EXPECT_EQ(gLog[0], p + ":2: line longer than 16383 bytes\n");

    // A group that runs past the buffer is refused up to where it closes;
    // the lines after it still define.
    gLog.clear();
    std::string lines;
    for (int i = 0; i < 9000; i++)
        lines += "xx\n";
    p = write("m2", "%_joined %{expand:\n" + lines + "}\n%_next ok\n");
    EXPECT_EQ(zolLoadMacroFile(nullptr, p.c_str()), -1);
    EXPECT_EQ(expand("%{?_joined:defined}%_next"), "ok");
    ASSERT_EQ(gLog.size(), 1u);
    EXPECT_EQ(gLog[0], p + ":1: line longer than 16383 bytes\n");
}

TEST_F(MacroFile, ListSkipsBackupsAndCommandLineWins) {
    write("a.macros", "%_from a\n%_only_a a\n");
    write("b.macros", "%_from b\n");
    write("c.macros.zolnew", "%_from new\n");
    write("c.macros.zolsave", "%_from save\n");
    write("c.macros.zolorig", "%_from orig\n");
    zolDefineMacro(zolCLIMacroContext, "_from cli", ZOLMIL_CMDLINE);
    // The empty entry, the pattern without a match and the absent file do not stop the load. The
    // first pattern matches a.macros again as well as b.macros; b has to end up above a, and the
    // command-line value above both.
    std::string list = dir + "/a.macros::" + dir + "/*.macros*:" + dir + "/nothing*:" + dir +
                       "/absent";
    zolInitMacros(nullptr, list.c_str());
    EXPECT_EQ(expand("%_from %_only_a"), "cli a");
    delMacro(nullptr, "_from");
    EXPECT_EQ(expand("%_from"), "b");
    zolInitMacros(nullptr, nullptr);
}

TEST_F(MacroFile, Uncompress) {
    write("plain", "just some text here\n");
    write("gz", std::string("\x1f\x8b\x08\0\0\0\0\0\0\0\0\0\0\0", 14));
    write("bz", "BZh91AY&SY0000000");
    write("z.zip", std::string("PK\x03\x04", 4) + "0000000000");
    // The literal is split so that 7 is not read as part of the hex escape, and the length of 6
    // counts the zero byte.
    write("x", std::string("\xfd" "7zXZ\0", 6) + "00000000");
    write("l.lzma", "judged by its name alone");
    write("tiny", "abc");
    // Each tool macro gets a recognisable word, so the expansion shows which tool the file's
    // content or name selected.
    addMacro(nullptr, "__cat", nullptr, "CAT", -1);
    addMacro(nullptr, "__gzip", nullptr, "GZ", -1);
    addMacro(nullptr, "__bzip2", nullptr, "BZ", -1);
    addMacro(nullptr, "__unzip", nullptr, "UNZIP", -1);
    addMacro(nullptr, "__xz", nullptr, "XZ", -1);
    struct {
        const char *file, *cmd;
    } cases[] = {{"plain", "CAT"},    {"gz", "GZ -dc"},  {"bz", "BZ -dc"}, {"z.zip", "UNZIP"},
                 {"x", "XZ -dc"},     {"l.lzma", "XZ -dc"}, {"tiny", "CAT"}};
    for (auto &c : cases) {
        std::string f = dir + "/" + c.file;
        EXPECT_EQ(expand("%{uncompress:" + f + " ignored}"), std::string(c.cmd) + " " + f)
            << c.file;
    }
    gLog.clear();
    std::string missing = dir + "/missing";
    // A missing file still gives the plain cat command; the problem shows in the log.
    EXPECT_EQ(expand("%{uncompress:" + missing + "}"), "CAT " + missing);
    ASSERT_EQ(gLog.size(), 1u);
    EXPECT_EQ(gLog[0].find("File " + missing + ": "), 0u);
}

TEST_F(MacroFile, Url2path) {
    // Scheme and host go and the path stays. With no path left, as for a bare host or "-", the
    // result is "/".
    struct {
        const char *in, *out;
    } cases[] = {{"/a/b", "/a/b"},
                 {"file:///x/y", "/x/y"},
                 {"file://host/x/y", "/x/y"},
                 {"http://example.invalid", "/"},
                 {"https://example.invalid/p/q.pkg", "/p/q.pkg"},
                 {"-", "/"}};
    for (auto &c : cases) {
        EXPECT_EQ(expand(std::string("%{url2path:") + c.in + "}"), c.out) << c.in;
        EXPECT_EQ(expand(std::string("%{u2p:") + c.in + "}"), c.out) << c.in;
    }
}

} // namespace
