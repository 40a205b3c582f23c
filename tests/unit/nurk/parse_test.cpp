// The option parser over small tables: words, clusters, arguments, stores,
// toggles, callbacks, aliases and the argument stack.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/nurk/nurk.h"
#include "core/zolmem.h"

namespace {

struct Targets {
    int flag = 0;
    int bits = 0;
    int num = 0;
    int32_t lng = 0;
    int64_t ll = 0;
    float f = 0;
    double d = 0;
    char *str = nullptr;
    char **list = nullptr;
    char *opt = nullptr;
};
Targets t;
std::vector<std::string> calls;

void recordA(nurkContext, nurkCallbackReason reason, const nurkOptionEntry *opt, const char *arg,
             const void *) {
    if (reason == NURK_CALLBACK_OPTION)
        calls.push_back(std::string("A:") + (opt->longName ? opt->longName : "") + ":" +
                        (arg ? arg : ""));
}
void recordB(nurkContext, nurkCallbackReason reason, const nurkOptionEntry *opt, const char *,
             const void *) {
    if (reason == NURK_CALLBACK_OPTION)
        calls.push_back(std::string("B:") + (opt->longName ? opt->longName : ""));
    else
        calls.push_back(reason == NURK_CALLBACK_PRE ? "B:pre" : "B:post");
}

nurkOptionEntry tableA[] = {
    {nullptr, 0, NURK_ARG_CALLBACK, reinterpret_cast<void *>(recordA), 0, nullptr, nullptr},
    {"shared", 's', NURK_ARG_NONE, nullptr, 1, nullptr, nullptr},
    {"twice", 0, NURK_ARG_NONE, nullptr, 2, nullptr, nullptr},
    {"twice", 0, NURK_ARG_NONE, nullptr, 3, nullptr, nullptr},
    NURK_TABLEEND,
};
nurkOptionEntry tableB[] = {
    {nullptr, 0, NURK_ARG_CALLBACK | NURK_CBFLAG_PRE | NURK_CBFLAG_POST | NURK_CBFLAG_CONTINUE,
     reinterpret_cast<void *>(recordB), 0, nullptr, nullptr},
    {"shared", 0, NURK_ARG_NONE, nullptr, 0, nullptr, nullptr},
    {"twice", 0, NURK_ARG_NONE, nullptr, 0, nullptr, nullptr},
    {"twice", 0, NURK_ARG_NONE, nullptr, 0, nullptr, nullptr},
    NURK_TABLEEND,
};
nurkOptionEntry mainTable[] = {
    {"flag", 'a', NURK_ARG_NONE, &t.flag, 0, nullptr, nullptr},
    {"bit", 'b', NURK_ARG_VAL | NURK_ARGFLAG_OR, &t.bits, 4, nullptr, nullptr},
    {"feature", 0, NURK_ARG_VAL | NURK_ARGFLAG_OR | NURK_ARGFLAG_TOGGLE, &t.bits, 8, nullptr,
     nullptr},
    {"num", 'n', NURK_ARG_INT, &t.num, 0, nullptr, nullptr},
    {"long", 'l', NURK_ARG_LONG, &t.lng, 0, nullptr, nullptr},
    {"ll", 0, NURK_ARG_LONGLONG, &t.ll, 0, nullptr, nullptr},
    {"float", 0, NURK_ARG_FLOAT, &t.f, 0, nullptr, nullptr},
    {"double", 0, NURK_ARG_DOUBLE, &t.d, 0, nullptr, nullptr},
    {"str", 'r', NURK_ARG_STRING, &t.str, 0, nullptr, nullptr},
    {"list", 0, NURK_ARG_ARGV, &t.list, 0, nullptr, nullptr},
    {"opt", 'o', NURK_ARG_STRING | NURK_ARGFLAG_OPTIONAL, &t.opt, 0, nullptr, nullptr},
    {"onedash", 0, NURK_ARG_NONE | NURK_ARGFLAG_ONEDASH, &t.flag, 0, nullptr, nullptr},
    {"ends", 'e', NURK_ARG_NONE, nullptr, 'e', nullptr, nullptr},
    {"both", 0, NURK_ARG_VAL | NURK_ARGFLAG_OR | NURK_ARGFLAG_AND, &t.bits, 1, nullptr, nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, tableA, 0, nullptr, nullptr},
    {nullptr, 0, NURK_ARG_INCLUDE_TABLE, tableB, 0, nullptr, nullptr},
    NURK_TABLEEND,
};

void resetTargets() {
    zolFree(t.str);
    zolFree(t.opt);
    if (t.list)
        for (char **p = t.list; *p; p++)
            zolFree(*p);
    zolFree(t.list);
    t = Targets{};
    calls.clear();
}

struct Parse {
    int rc = 0;
    std::vector<std::string> operands;
    std::vector<std::string> finalArgv;
    std::string failed;
};

// Parses the words after a program name until the end or an error.
Parse parse(std::vector<const char *> words, nurkContext *keep = nullptr) {
    words.insert(words.begin(), "prog");
    words.push_back(nullptr);
    nurkContext con = nurkContextNew("prog", static_cast<int>(words.size()) - 1, words.data(),
                                     mainTable, 0);
    Parse p;
    while ((p.rc = nurkNextOption(con)) > 0) {
    }
    if (p.rc < -1)
        p.failed = nurkFailedOptionText(con, NURK_FAILED_TOPLEVEL);
    while (const char *op = nurkTakeOperand(con))
        p.operands.push_back(op);
    for (const char *const *w = nurkFinalArgv(con); *w; w++)
        p.finalArgv.push_back(*w);
    if (keep)
        *keep = con;
    else
        nurkContextFree(con);
    return p;
}

class NurkParse : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("POSIXLY_CORRECT");
        unsetenv("POSIX_ME_HARDER");
        resetTargets();
    }
    void TearDown() override { resetTargets(); }
};

TEST_F(NurkParse, OperandsDashAndDoubleDash) {
    Parse p = parse({"x", "-", "-a", "--", "-b", "--flag"});
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.operands, (std::vector<std::string>{"x", "-", "-b", "--flag"}));
    EXPECT_EQ(t.flag, 1);
    EXPECT_EQ(t.bits, 0);
}

TEST_F(NurkParse, StopAtFirstOperandUnderPosixlyCorrect) {
    setenv("POSIXLY_CORRECT", "1", 1);
    Parse p = parse({"-a", "x", "-b"});
    EXPECT_EQ(p.operands, (std::vector<std::string>{"x", "-b"}));
    EXPECT_EQ(t.flag, 1);
    EXPECT_EQ(t.bits, 0);
}

TEST_F(NurkParse, ClustersAndAttachedArguments) {
    Parse p = parse({"-abr/x", "-n=17"});
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(t.flag, 1);
    EXPECT_EQ(t.bits, 4);
    EXPECT_STREQ(t.str, "/x");
    EXPECT_EQ(t.num, 17);
    // "-lr": the rest of the cluster "r" is the argument of -l: not a number.
    resetTargets();
    p = parse({"-lr"});
    EXPECT_EQ(p.rc, NURK_ERROR_BADNUMBER);
    EXPECT_EQ(p.failed, "-lr");
}

TEST_F(NurkParse, LongArgumentsAndFinalArgv) {
    Parse p = parse({"--str=a=b", "--num", "0x10", "--flag=ignored", "-onedash", "op"});
    EXPECT_EQ(p.rc, -1);
    EXPECT_STREQ(t.str, "a=b");
    EXPECT_EQ(t.num, 16);
    EXPECT_EQ(t.flag, 1);
    EXPECT_EQ(p.operands, (std::vector<std::string>{"op"}));
    EXPECT_EQ(p.finalArgv, (std::vector<std::string>{"--str", "a=b", "--num", "0x10", "--flag",
                                                     "-onedash"}));
}

TEST_F(NurkParse, OptionalArgument) {
    parse({"--opt", "-a"});
    EXPECT_EQ(t.opt, nullptr);
    EXPECT_EQ(t.flag, 1);
    resetTargets();
    parse({"--opt"});
    EXPECT_EQ(t.opt, nullptr);
    resetTargets();
    parse({"-o", "v"});
    EXPECT_STREQ(t.opt, "v");
}

TEST_F(NurkParse, ErrorsAndFailedWord) {
    struct Case {
        std::vector<const char *> words;
        int rc;
        const char *failed;
    } cases[] = {
        {{"--bogus"}, NURK_ERROR_BADOPT, "--bogus"},
        {{"-az"}, NURK_ERROR_BADOPT, "-az"},
        {{"--str"}, NURK_ERROR_NOARG, "--str"},
        {{"-a", "-r"}, NURK_ERROR_NOARG, "-r"},
        {{"--num=12a"}, NURK_ERROR_BADNUMBER, "--num=12a"},
        {{"--num="}, NURK_ERROR_BADNUMBER, "--num="},
        {{"--num=2147483648"}, NURK_ERROR_OVERFLOW, "--num=2147483648"},
        {{"--long=-2147483649"}, NURK_ERROR_OVERFLOW, "--long=-2147483649"},
        {{"--ll=99999999999999999999"}, NURK_ERROR_OVERFLOW, "--ll=99999999999999999999"},
        {{"--float=3.5e38"}, NURK_ERROR_OVERFLOW, "--float=3.5e38"},
        {{"--double=1e999"}, NURK_ERROR_OVERFLOW, "--double=1e999"},
        {{"--double=1.5x"}, NURK_ERROR_BADNUMBER, "--double=1.5x"},
        {{"--both"}, NURK_ERROR_BADOPERATION, "--both"},
        {{"-onedash=1", "--onedash"}, -1, ""},
        {{"-flag"}, NURK_ERROR_BADOPT, "-flag"}, // a cluster: -f is unknown
    };
    for (const Case &c : cases) {
        resetTargets();
        Parse p = parse(c.words);
        EXPECT_EQ(p.rc, c.rc) << c.words[0];
        EXPECT_EQ(p.failed, c.failed) << c.words[0];
    }
}

TEST_F(NurkParse, NumbersStored) {
    parse({"--num=-2147483648", "--long=2147483647", "--ll=-9000000000", "--float=2.5",
           "--double=1e300", "--num=010"});
    EXPECT_EQ(t.num, 8);
    EXPECT_EQ(t.lng, 2147483647);
    EXPECT_EQ(t.ll, -9000000000LL);
    EXPECT_FLOAT_EQ(t.f, 2.5f);
    EXPECT_DOUBLE_EQ(t.d, 1e300);
}

TEST_F(NurkParse, ToggleInvertsOperation) {
    parse({"--feature"});
    EXPECT_EQ(t.bits, 8);
    t.bits = 0xff;
    parse({"--nofeature"});
    EXPECT_EQ(t.bits, 0xf7);
    t.bits = 0xff;
    parse({"--no-feature"});
    EXPECT_EQ(t.bits, 0xf7);
}

TEST_F(NurkParse, StringListAppends) {
    parse({"--list", "a", "--list=b"});
    ASSERT_NE(t.list, nullptr);
    EXPECT_STREQ(t.list[0], "a");
    EXPECT_STREQ(t.list[1], "b");
    EXPECT_EQ(t.list[2], nullptr);
}

TEST_F(NurkParse, CallbacksOfEveryTableListingTheName) {
    Parse p = parse({"--shared", "--twice", "-s"});
    EXPECT_EQ(p.rc, -1);
    // Table A stops at its first match, table B (continue flag) goes on;
    // "-s" reaches table B through the long name of the row found.
    EXPECT_EQ(calls, (std::vector<std::string>{"B:pre", "A:shared:", "B:shared", "A:twice:",
                                               "B:twice", "B:twice", "A:shared:", "B:shared",
                                               "B:post"}));
}

TEST_F(NurkParse, OptionWithValueAndNoCallbackEndsTheCall) {
    const char *argv[] = {"prog", "-e", "-a", nullptr};
    nurkContext con = nurkContextNew("prog", 3, argv, mainTable, 0);
    EXPECT_EQ(nurkNextOption(con), 'e');
    EXPECT_EQ(t.flag, 0);
    EXPECT_EQ(nurkNextOption(con), -1);
    EXPECT_EQ(t.flag, 1);
    nurkContextFree(con);
}

TEST_F(NurkParse, OperandSubstitution) {
    Parse p = parse({"--str=!#:+-!#:+", "x", "-a", "y"});
    EXPECT_STREQ(t.str, "x-x");
    EXPECT_EQ(p.operands, (std::vector<std::string>{"y"}));
    resetTargets();
    parse({"--str=!#:+"});
    EXPECT_STREQ(t.str, "!#:+");
}

TEST_F(NurkParse, AliasesExpandAndOperandsOutliveTheirLevel) {
    const char *argv[] = {"prog", "--mine", "--me", "tail", nullptr};
    nurkContext con = nurkContextNew("prog", 4, argv, mainTable, 0);
    const char *words[] = {"-a", "from-alias", "--str", nullptr};
    const char **copy = nullptr;
    ASSERT_EQ(nurkCopyArgv(3, words, nullptr, &copy), 0);
    ASSERT_EQ(nurkAddAlias(con, "mine", 0, 3, copy), 0);
    const char *self[] = {"--me", "-b", nullptr};
    const char **selfCopy = nullptr;
    ASSERT_EQ(nurkCopyArgv(2, self, nullptr, &selfCopy), 0);
    ASSERT_EQ(nurkAddAlias(con, "me", 0, 2, selfCopy), 0);
    // "--str" at the end of the alias takes "--me" from the command line;
    // the alias "--me" names itself and is not expanded inside itself.
    EXPECT_EQ(nurkNextOption(con), -1);
    EXPECT_EQ(t.flag, 1);
    EXPECT_STREQ(t.str, "--me");
    const char **rest = nurkRemainingOperands(con);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest[0], "from-alias");
    EXPECT_STREQ(rest[1], "tail");
    EXPECT_EQ(rest[2], nullptr);
    nurkContextFree(con);

    const char *argv2[] = {"prog", "--me", nullptr};
    con = nurkContextNew("prog", 2, argv2, mainTable, 0);
    ASSERT_EQ(nurkCopyArgv(2, self, nullptr, &selfCopy), 0);
    nurkAddAlias(con, "me", 0, 2, selfCopy);
    EXPECT_EQ(nurkNextOption(con), NURK_ERROR_BADOPT); // inner "--me" is a plain option
    EXPECT_STREQ(nurkFailedOptionText(con, 0), "--me");
    nurkContextFree(con);
}

TEST_F(NurkParse, PushArgsDepthLimit) {
    const char *argv[] = {"prog", nullptr};
    nurkContext con = nurkContextNew("prog", 1, argv, mainTable, 0);
    const char *words[] = {"-a", nullptr};
    const char *none[] = {nullptr};
    EXPECT_EQ(nurkPushArgs(con, none), NURK_ERROR_NOARG);
    for (int i = 1; i < 10; i++)
        ASSERT_EQ(nurkPushArgs(con, words), 0) << i;
    EXPECT_EQ(nurkPushArgs(con, words), NURK_ERROR_OPTSTOODEEP);
    EXPECT_EQ(nurkPushArgs(con, none), NURK_ERROR_OPTSTOODEEP);
    EXPECT_EQ(nurkNextOption(con), -1);
    EXPECT_EQ(t.flag, 1);
    nurkContextFree(con);
}

TEST_F(NurkParse, OperandsAsOptions) {
    const char *argv[] = {"prog", "x", "-a", nullptr};
    nurkContext con = nurkContextNew("prog", 3, argv, mainTable, NURK_CONTEXT_OPERANDS_AS_OPTIONS);
    EXPECT_EQ(nurkNextOption(con), 0);
    char *arg = nurkTakeOptionArg(con);
    EXPECT_STREQ(arg, "x");
    zolFree(arg);
    EXPECT_EQ(nurkNextOption(con), -1);
    EXPECT_EQ(nurkPeekOperand(con), nullptr);
    nurkContextFree(con);
}

TEST(NurkStore, LogicalOperations) {
    struct Case {
        unsigned int flags;
        int start, value, want, rc;
    } cases[] = {
        {0, 5, 3, 3, 0},
        {NURK_ARGFLAG_OR, 4, 3, 7, 0},
        {NURK_ARGFLAG_AND, 6, 3, 2, 0},
        {NURK_ARGFLAG_XOR, 6, 3, 5, 0},
        {NURK_BIT_CLR, 7, 2, 5, 0},
        {NURK_ARGFLAG_OR | NURK_ARGFLAG_XOR, 1, 2, 1, NURK_ERROR_BADOPERATION},
    };
    for (const Case &c : cases) {
        int v = c.start;
        EXPECT_EQ(nurkStoreInt(&v, c.flags, c.value), c.rc);
        EXPECT_EQ(v, c.want);
        int32_t l = c.start;
        EXPECT_EQ(nurkStoreLong(&l, c.flags, c.value), c.rc);
        EXPECT_EQ(l, c.want);
        int64_t ll = c.start;
        EXPECT_EQ(nurkStoreLongLong(&ll, c.flags, c.value), c.rc);
        EXPECT_EQ(ll, c.want);
    }
    EXPECT_EQ(nurkStoreInt(nullptr, 0, 1), NURK_ERROR_NULLARG);
    alignas(8) char buf[16] = {};
    EXPECT_EQ(nurkStoreInt(reinterpret_cast<int *>(buf + 1), 0, 1), NURK_ERROR_NULLARG);
    for (int i = 0; i < 50; i++) {
        int v = 0;
        nurkStoreInt(&v, NURK_ARGFLAG_RANDOM, -6);
        EXPECT_GE(v, 1);
        EXPECT_LE(v, 6);
    }
}

TEST(NurkErrors, Texts) {
    EXPECT_STREQ(nurkErrorText(NURK_ERROR_BADOPT), "unknown option");
    EXPECT_STREQ(nurkErrorText(NURK_ERROR_NOARG), "missing argument");
    EXPECT_STREQ(nurkErrorText(NURK_ERROR_OVERFLOW), "number too large or too small");
    EXPECT_STREQ(nurkErrorText(-99), "unknown error");
}

} // namespace

namespace {

int gotArgc;
std::vector<std::string> gotArgv;
int mainCall(int argc, const char **argv) {
    gotArgc = argc;
    gotArgv.assign(argv, argv + argc);
    return 0;
}

int stripFlag;
char *stripArg;
nurkOptionEntry stripTable[] = {
    {"gone", 'g', NURK_ARG_STRING | NURK_ARGFLAG_STRIP, &stripArg, 0, nullptr, nullptr},
    {"kept", 'k', NURK_ARG_NONE, &stripFlag, 0, nullptr, nullptr},
    {"main", 0, NURK_ARG_MAINCALL, reinterpret_cast<void *>(mainCall), 0, nullptr, nullptr},
    {"odd", 0, 11, &stripFlag, 0, nullptr, nullptr},
    NURK_TABLEEND,
};

TEST(NurkStrip, MarkedWordsLeaveTheVector) {
    const char *argv[] = {"prog", "--gone", "value", "-k", "op", "--main", "m", nullptr};
    nurkContext con = nurkContextNew("prog", 7, argv, stripTable, 0);
    EXPECT_EQ(nurkNextOption(con), -1);
    // The main call gets the normalised options when the input ends.
    EXPECT_EQ(gotArgv, (std::vector<std::string>{"--gone", "value", "--kept", "--main", "m"}));
    char *copy[8];
    for (int i = 0; i < 8; i++)
        copy[i] = const_cast<char *>(argv[i]);
    int n = nurkStrippedArgv(con, 7, copy);
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(copy[1], "-k");
    EXPECT_STREQ(copy[2], "op");
    EXPECT_EQ(copy[5], nullptr);
    nurkContextFree(con);
    stripArg = static_cast<char *>(zolFree(stripArg));
}

TEST(NurkStripDeathTest, UnknownKindEndsTheProcess) {
    const char *argv[] = {"prog", "--odd", nullptr};
    EXPECT_EXIT(
        {
            nurkContext con = nurkContextNew("prog", 2, argv, stripTable, 0);
            nurkNextOption(con);
        },
        testing::ExitedWithCode(1), "");
}

} // namespace

// A string option given again replaces its value: the parser frees the
// copy it stored before (leak detection shows a lost one), but never a
// value it did not allocate, such as a static default.
TEST(NurkStrings, RepeatedStringFreesOnlyItsOwnCopies) {
    static char builtIn[] = "/@unixroot";
    char *value = builtIn;
    nurkOptionEntry table[] = {
        {"root", 'r', NURK_ARG_STRING, &value, 0, nullptr, nullptr},
        NURK_TABLEEND,
    };
    const char *argv[] = {"prog", "--root", "/a", "-r/b", "--root=/c", nullptr};
    nurkContext con = nurkContextNew("prog", 5, argv, table, 0);
    EXPECT_EQ(nurkNextOption(con), -1);
    nurkContextFree(con);
    EXPECT_STREQ(value, "/c");
    EXPECT_NE(value, builtIn);
    zolFree(value);

    // A value the caller put there between two parses is the caller's.
    char *mine = zolStrdup("/mine");
    value = mine;
    const char *again[] = {"prog", "--root", "/d", nullptr};
    con = nurkContextNew("prog", 3, again, table, 0);
    EXPECT_EQ(nurkNextOption(con), -1);
    nurkContextFree(con);
    EXPECT_STREQ(value, "/d");
    EXPECT_STREQ(mine, "/mine");
    zolFree(mine);
    zolFree(value);
}
