// The expression language of %if lines: values and error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "spec/spec_internal.h"

namespace {

// Evaluates expressions through parseExpressionBoolean and parseExpressionString and compares the
// values and the logged messages with tables. The fixture routes log records into this vector
// through captureLog, and log() joins them for comparison. As the vector is shared by all tests,
// it is emptied in SetUp and again before each row of the boolean table.
std::vector<std::string> gLog;

int captureLog(zollogRec *rec, void *) {
    // A record may have no message, and a std::string cannot be built from a null pointer.
    gLog.push_back(rec->message ? rec->message : "");
    return 0;
}

class SpecExpr : public ::testing::Test {
  protected:
    void SetUp() override {
        gLog.clear();
        zollogSetCallback(captureLog, nullptr);
        addMacro(nullptr, "greeting", nullptr, "hello", ZOLMIL_SPEC);
    }
    // Macros and the log callback are global, so both are reset to keep them from reaching the
    // next test.
    void TearDown() override {
        zolFreeMacros(nullptr);
        zollogSetCallback(nullptr, nullptr);
    }
    static std::string log() {
        std::string all;
        for (auto &l : gLog)
            all += l;
        return all;
    }
};

// A result of 1 is true, 0 is false and -1 means that the expression could not be evaluated, which
// can happen without a message.
struct BoolCase {
    const char *expr;
    int result;
    const char *message; // the evaluator's message, "" for none
};

TEST_F(SpecExpr, BooleanTable) {
    // Comparisons group from the left and yield 0 or 1. A string is true when it is not empty, so
    // "0" is true while the number 0 is false. An undefined bare word stands for its own name.
    // Division drops the fraction towards zero: -7 / 2 is -3.
    const BoolCase cases[] = {
        {"1", 1, ""},
        {"0", 0, ""},
        {"", -1, ""},
        {"   ", -1, ""},
        {"2 + 3 * 4 == 14", 1, ""},
        {"1 < 2 < 3", 1, ""},
        {"3 > 2 > 1", 0, ""}, // 3 > 2 gives 1, and 1 > 1 is false
        {"1 && 0 || 1", 1, ""},
        {"0 || 1 && 0", 0, ""},
        {"\"a\" + \"b\" == \"ab\"", 1, ""},
        {"\"%{greeting}\" == \"hello\"", 1, ""},
        {"foo == \"foo\"", 1, ""},
        {"\"0\"", 1, ""},
        {"\"\"", 0, ""},
        {"!0", 1, ""},
        {"!5", 0, ""},
        {"-3 + 3", 0, ""},
        {"(1 + 2) * 3 == 9", 1, ""},
        {"7 / 2 == 3", 1, ""},
        {"-7 / 2 == -3", 1, ""},
        {"\"abc\" < \"abd\"", 1, ""},
        {"1 != 2", 1, ""},
        {"2 >= 2 && 2 <= 2", 1, ""},
        {"1 == \"1\"", -1, "types must match\n"},
        {"-\"a\"", -1, "- only on numbers\n"},
        {"!\"a\"", -1, "! only on numbers\n"},
        {"\"a\" * \"b\"", -1, "* / not suported for strings\n"},
        {"\"a\" - \"b\"", -1, "- not suported for strings\n"},
        {"\"a\" && \"b\"", -1, "&& and || not suported for strings\n"},
        {"1 = 1", -1, "syntax error while parsing ==\n"},
        {"1 & 1", -1, "syntax error while parsing &&\n"},
        {"1 | 1", -1, "syntax error while parsing ||\n"},
        {"1 2", -1, "syntax error in expression\n"},
        {"(1", -1, "unmatched (\n"},
        {"_x == 1", -1, "parse error in expression\n"},
        {"\"unclosed", -1, "parse error in expression\n"},
        {"1 / 0", -1, "division by zero\n"},
        {")", -1, ""},
    };
    for (const BoolCase &c : cases) {
        gLog.clear();
        EXPECT_EQ(parseExpressionBoolean(nullptr, c.expr), c.result) << c.expr;
        EXPECT_EQ(log(), c.message) << c.expr;
    }
}

// Results wrap at 32 bits: 65536 * 32768 is 2147483648 and becomes -2147483648. Literals are
// instead cut to the largest value, which is why 4294967296 equals 2147483647; wrapped, it would
// be 0.
TEST_F(SpecExpr, ThirtyTwoBitArithmetic) {
    struct Case {
        const char *expr;
        const char *value;
    } cases[] = {
        {"2147483647 + 1", "-2147483648"},
        {"0 - 2147483647 - 2", "2147483647"},
        {"65536 * 65536", "0"},
        {"65536 * 32768", "-2147483648"},
        {"-(0 - 2147483647 - 1)", "-2147483648"},
        {"(0 - 2147483647 - 1) / -1", "-2147483648"},
        {"99999999999", "2147483647"},
        {"4294967296 == 2147483647", "1"},
        {"\"x\" + \"%{greeting}\"", "xhello"},
        {"name", "name"},
    };
    for (const auto &c : cases) {
        char *v = parseExpressionString(nullptr, c.expr);
        ASSERT_NE(v, nullptr) << c.expr << " " << log();
        EXPECT_STREQ(v, c.value) << c.expr;
        // The caller owns the returned string.
        zolFree(v);
    }
    EXPECT_EQ(parseExpressionString(nullptr, "1 +"), nullptr);
}

TEST_F(SpecExpr, DeepNestingIsRefused) {
    std::string deep(100000, '(');
    EXPECT_EQ(parseExpressionBoolean(nullptr, deep.c_str()), -1);
    // This would be a valid expression with the value 1, since the number of minus signs is even,
    // so -1 can come only from a limit on depth.
    std::string negs(100000, '-');
    negs += "1";
    EXPECT_EQ(parseExpressionBoolean(nullptr, negs.c_str()), -1);
}

} // namespace
