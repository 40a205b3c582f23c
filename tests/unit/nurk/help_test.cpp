// Help and usage output of small tables: left columns, defaults, wrapping,
// toggles, sections and the once-only listing of included tables.
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/nurk/nurk.h"
#include "core/zolmem.h"

namespace {

char *rootDir = const_cast<char *>("/@unixroot");
char *nullText = nullptr;
int count = 42;
int flag;

nurkOptionEntry shared[] = {
    {"shared", 'x', NURK_ARG_NONE, &flag, 0, "shared row", nullptr},
    NURK_TABLEEND,
};

nurkOptionEntry table[] = {
    {"root", 'r', NURK_ARG_STRING | NURK_ARGFLAG_SHOW_DEFAULT, &rootDir, 0,
     "use ROOT as top level directory", "ROOT"},
    {"longonly", 0, NURK_ARG_INT | NURK_ARGFLAG_SHOW_DEFAULT, &count, 0, "a number", nullptr},
    {"nothing", 0, NURK_ARG_STRING | NURK_ARGFLAG_SHOW_DEFAULT, &nullText, 0, "no text", nullptr},
    {nullptr, 'a', NURK_ARG_NONE, &flag, 0, "short only", nullptr},
    {"feature", 0, NURK_ARG_VAL | NURK_ARGFLAG_TOGGLE | NURK_ARGFLAG_OR, &flag, 1, "toggle it", nullptr},
    {"maybe", 'm', NURK_ARG_STRING | NURK_ARGFLAG_OPTIONAL, nullptr, 0, "optional argument", "V"},
    {"hidden", 'z', NURK_ARG_NONE | NURK_ARGFLAG_DOC_HIDDEN, &flag, 0, "never shown", nullptr},
    {"wrap", 0, NURK_ARG_NONE, &flag, 0,
     "a long help text that goes on and on past the end of the line so that it wraps twice "
     "at the blanks before the limit of the line",
     nullptr},
    {"solid", 0, NURK_ARG_NONE, &flag, 0,
     "averyveryverylongwordwithoutanyblankatallthatcannotbebrokenanywhereatallreally", nullptr},
    {"nohelp", 0, NURK_ARG_NONE, &flag, 0, nullptr, nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, shared, 0, "First:", nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, shared, 0, "Again:", nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, nurkAliasOptions, 0, "Aliases:", nullptr},
    NURK_TABLEEND,
};

std::string render(void (*writer)(nurkContext, FILE *, int), unsigned flags = 0,
                   const char *aliasLine = nullptr) {
    const char *argv[] = {"/some/where/prog", nullptr};
    nurkContext con = nurkContextNew("prog", 1, argv, table, flags);
    if (aliasLine) {
        std::string path = testing::TempDir() + "nurk_help_aliases";
        FILE *fp = fopen(path.c_str(), "w");
        fputs(aliasLine, fp);
        fclose(fp);
        EXPECT_EQ(nurkLoadConfigFile(con, path.c_str()), 0);
        remove(path.c_str());
    }
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    writer(con, out, 0);
    fclose(out);
    std::string text(buf, len);
    free(buf);
    nurkContextFree(con);
    return text;
}

TEST(NurkHelp, FullHelp) {
    // Widest left column: "--longonly=INT" (6 + 10 + 2 + 1 + 3 = 22);
    // help text in column 27, 52 characters per line.
    const std::string want =
        "Usage: prog [OPTION...]\n"
        "  -r, --root=ROOT          use ROOT as top level directory (default:\n"
        "                           \"/@unixroot\")\n"
        "      --longonly=INT       a number (default: 42)\n"
        "      --nothing=STRING     no text (default: null)\n"
        "  -a                       short only\n"
        "      --[no]feature        toggle it\n"
        "  -m, --maybe[=V]          optional argument\n"
        "      --wrap               a long help text that goes on and on past the end\n"
        "                           of the line so that it wraps twice at the blanks\n"
        "                           before the limit of the line\n"
        "      --solid              "
        "averyveryverylongwordwithoutanyblankatallthatcannotbebrokenanywhereatallreally\n"
        "      --nohelp\n"
        "\n"
        "First:\n"
        "  -x, --shared             shared row\n"
        "\n"
        "Again:\n"
        "  -x, --shared             shared row\n";
    EXPECT_EQ(render(nurkWriteHelp), want);
}

TEST(NurkHelp, AliasSection) {
    std::string help = render(nurkWriteHelp, 0,
                              "prog alias --vis -a --NURKdesc=$\"visible\"\n"
                              "prog alias --invisible -a\n"
                              "prog exec --run helper --NURKargs=$\"FILE\"\n");
    EXPECT_NE(help.find("\nAliases:\n"
                        "      --vis                visible\n"
                        "      --run=FILE\n"),
              std::string::npos)
        << help;
    EXPECT_EQ(help.find("invisible"), std::string::npos);
}

TEST(NurkHelp, Usage) {
    // Short options without argument once each; the table included twice
    // is listed once.
    const std::string want =
        "Usage: prog [-ax] [-r|--root=ROOT] [--longonly=INT] [--nothing=STRING] [-a]\n"
        "        [--feature] [-m|--maybe=V] [--wrap] [--solid] [--nohelp]\n"
        "        [-x|--shared]\n";
    EXPECT_EQ(render(nurkWriteUsage), want);
    // With argv[0] parsed too, no program name.
    std::string noName = render(nurkWriteUsage, NURK_CONTEXT_KEEP_FIRST);
    EXPECT_EQ(noName.rfind("Usage: [-ax] [-r|--root=ROOT]", 0), 0u) << noName;
}

TEST(NurkHelp, LongStringDefaultIsCut) {
    std::string longRoot(400, 'r');
    char *saved = rootDir;
    rootDir = longRoot.data();
    std::string help = render(nurkWriteHelp);
    rootDir = saved;
    // 4 x 52 characters in all: "(default: " + quoted text + ")".
    size_t open = help.find("(default:");
    ASSERT_NE(open, std::string::npos);
    size_t close = help.find("...\")", open);
    ASSERT_NE(close, std::string::npos) << help;
    std::string def = help.substr(open, close + 5 - open);
    std::string flat;
    for (char c : def)
        if (c != '\n' && c != ' ')
            flat += c;
    // "(default:" + '"' + the text cut to its room + '"' + ")"
    EXPECT_EQ(flat.size(), 9 + 1 + (4 * 52 - 10 - 4) + 1 + 1) << def;
}

} // namespace

namespace {

nurkOptionEntry wideTable[] = {
    {"size", 0, NURK_ARG_INT, nullptr, 0, "bytes", "GR\xc3\x96SSE"},
    {"plain", 0, NURK_ARG_INT, nullptr, 0, "text", "SIZE"},
    NURK_TABLEEND,
};

TEST(NurkHelp, ColumnsLineUpByDisplayWidth) {
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const char *argv[] = {"prog", nullptr};
    nurkContext con = nurkContextNew("prog", 1, argv, wideTable, 0);
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    nurkWriteHelp(con, out, 0);
    fclose(out);
    // "GRÖSSE" is six characters in seven bytes: both help texts start in
    // the same column.
    EXPECT_STREQ(buf, "Usage: prog [OPTION...]\n"
                      "      --size=GR\xc3\x96SSE     bytes\n"
                      "      --plain=SIZE      text\n");
    free(buf);
    nurkContextFree(con);
    setlocale(LC_ALL, "C");
}

TEST(NurkHelp, TextThatDoesNotConvertIsWrittenAsIs) {
    // In the C locale UTF-8 cannot be converted to ASCII; nothing is lost.
    setlocale(LC_ALL, "C");
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    nurkPrintf(out, "%s %d", "caf\xc3\xa9", 7);
    fclose(out);
    EXPECT_EQ(std::string(buf, len), "caf\xc3\xa9 7");
    free(buf);
}

} // namespace
