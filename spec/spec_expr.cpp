// The expression language of %if lines: 32-bit integers and strings,
// arithmetic, concatenation, comparisons and logical operators, parsed by
// recursive descent and evaluated on the way.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "spec/spec_internal.h"

namespace {

// Evaluates an expression while parsing it, with no syntax tree in between. One token of lookahead
// is shared by all levels: each level takes its left operand from the next tighter one, then loops
// while the lookahead is one of its own operators. The order from loosest to tightest is logical,
// relational, additive, multiplicative, then unary and primary. A null value means failure and is
// passed straight up, so the first error ends the evaluation. The lookahead must be filled once
// before the first level runs, and each level leaves it on the first token it did not use.
enum TokenKind {
    TOK_EOF = 1,
    TOK_INTEGER = 2,
    TOK_STRING = 3,
    TOK_IDENTIFIER = 4,
    TOK_ADD = 5,
    TOK_MINUS = 6,
    TOK_MULTIPLY = 7,
    TOK_DIVIDE = 8,
    TOK_OPEN_P = 9,
    TOK_CLOSE_P = 10,
    TOK_EQ = 11,
    TOK_NEQ = 12,
    TOK_LT = 13,
    TOK_LE = 14,
    TOK_GT = 15,
    TOK_GE = 16,
    TOK_NOT = 17,
    TOK_LOGICAL_AND = 18,
    TOK_LOGICAL_OR = 19,
};

// zolExprValue: an integer or an owned string.
struct Value {
    enum Kind { INTEGER = 0, STRING = 1 } kind;
    int32_t i = 0;
    std::string s;
    static std::unique_ptr<Value> integer(int32_t v) {
        auto r = std::make_unique<Value>();
        r->kind = INTEGER;
        r->i = v;
        return r;
    }
    static std::unique_ptr<Value> string(std::string v) {
        auto r = std::make_unique<Value>();
        r->kind = STRING;
        r->s = std::move(v);
        return r;
    }
};
typedef std::unique_ptr<Value> ValuePtr;

// Results wrap to 32 bits, as the arithmetic of the system's own 32-bit
// integers does, without the undefined overflow of signed C arithmetic.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Copies the expander's buffer into a string before freeing it, so callers own nothing extra.
std::string expanded(const std::string &text) {
    char *e = zolExpand(text.c_str(), nullptr);
    std::string r(e);
    zolFree(e);
    return r;
}

bool isSpace(char c) { return specIsSpace(static_cast<unsigned char>(c)); }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// State of one evaluation, used once: p only moves forward and is not reset.
struct ParseState {
    std::string str; // private copy of the expression
    size_t p = 0;
    // 0 is no token kind; evaluate() reads the first token before anything looks here.
    int nextToken = 0;
    ValuePtr tokenValue;
    zolSpec spec;

    // 0, or -1 after logging the reason.
    int readToken() {
        while (p < str.size() && isSpace(str[p]))
            p++;
        // Drops the value of the previous token, so a parser that needs it must take it before
        // reading on.
        tokenValue.reset();
        if (p >= str.size()) {
            nextToken = TOK_EOF;
            return 0;
        }
        char c = str[p];
        // A NUL at the end of the text matches no second character, so a lone "=" or "&" there is
        // a syntax error.
        char d = p + 1 < str.size() ? str[p + 1] : '\0';
        // The token of one character, or of two when the second is next.
        auto one = [&](int tok) {
            nextToken = tok;
            p++;
            return 0;
        };
        auto two = [&](int tok) {
            nextToken = tok;
            p += 2;
            return 0;
        };
        // "==", "&&" and "||" have no one-character form.
        auto pairOnly = [&](char second, int tok, const char *what) {
            if (d == second)
                return two(tok);
            zolLog(ZOLLOG_ERR, "syntax error while parsing %s\n", what);
            return -1;
        };
        switch (c) {
        case '+': return one(TOK_ADD);
        case '-': return one(TOK_MINUS);
        case '*': return one(TOK_MULTIPLY);
        case '/': return one(TOK_DIVIDE);
        case '(': return one(TOK_OPEN_P);
        case ')': return one(TOK_CLOSE_P);
        case '=': return pairOnly('=', TOK_EQ, "==");
        case '!': return d == '=' ? two(TOK_NEQ) : one(TOK_NOT);
        case '<': return d == '=' ? two(TOK_LE) : one(TOK_LT);
        case '>': return d == '=' ? two(TOK_GE) : one(TOK_GT);
        case '&': return pairOnly('&', TOK_LOGICAL_AND, "&&");
        case '|': return pairOnly('|', TOK_LOGICAL_OR, "||");
        default:
            break;
        }
        if (isDigit(c)) {
            // Literals beyond 32 bits saturate rather than wrap into
            // unrelated values.
            int64_t v = 0;
            while (p < str.size() && isDigit(str[p])) {
                // Once v passes the limit it stops growing, so it cannot overflow 64 bits, while
                // the remaining digits are still consumed. "99999999999" stops at 9999999999 and
                // becomes 2147483647.
                if (v <= INT32_MAX)
                    v = v * 10 + (str[p] - '0');
                p++;
            }
            if (v > INT32_MAX)
                v = INT32_MAX;
            nextToken = TOK_INTEGER;
            tokenValue = Value::integer(static_cast<int32_t>(v));
            return 0;
        }
        if (isAlpha(c)) {
            size_t start = p;
            // An underscore may continue a name but not start one.
            while (p < str.size() && (isAlpha(str[p]) || isDigit(str[p]) || str[p] == '_'))
                p++;
            nextToken = TOK_IDENTIFIER;
            tokenValue = Value::string(str.substr(start, p - start));
            return 0;
        }
        if (c == '"') {
            // The closing quote is found before macros are expanded, so quotes in a macro's value
            // do not end the string. There is no escape for a quote inside.
            size_t close = str.find('"', p + 1);
            if (close == std::string::npos) {
                zolLog(ZOLLOG_ERR, "parse error in expression\n");
                return -1;
            }
            std::string text = str.substr(p + 1, close - p - 1);
            p = close + 1;
            nextToken = TOK_STRING;
            tokenValue = Value::string(expanded(text));
            return 0;
        }
        zolLog(ZOLLOG_ERR, "parse error in expression\n");
        return -1;
    }

    // Nested groups and unary operators recurse; a hostile line must not
    // exhaust the stack.
    int depth = 0;
    static constexpr int kMaxDepth = 256;

    // Both ways of nesting pass through here: unary operators call it directly, and groups reach
    // it again through doLogical(). The depth is restored on failure too, because primary()
    // reports errors by returning null.
    ValuePtr doPrimary() {
        if (depth >= kMaxDepth) {
            zolLog(ZOLLOG_ERR, "expression nested too deeply\n");
            return nullptr;
        }
        depth++;
        ValuePtr v = primary();
        depth--;
        return v;
    }

    ValuePtr primary() {
        switch (nextToken) {
        case TOK_OPEN_P: {
            if (readToken())
                return nullptr;
            // A group restarts at the loosest level, so any expression may stand inside it.
            ValuePtr v = doLogical();
            if (!v)
                return nullptr;
            if (nextToken != TOK_CLOSE_P) {
                zolLog(ZOLLOG_ERR, "unmatched (\n");
                return nullptr;
            }
            if (readToken())
                return nullptr;
            return v;
        }
        case TOK_INTEGER:
        case TOK_STRING: {
            // Moved out first, because readToken() clears tokenValue.
            ValuePtr v = std::move(tokenValue);
            if (readToken())
                return nullptr;
            return v;
        }
        case TOK_IDENTIFIER: {
            // The result is a string even if it looks like a number, so comparing a bare name with
            // an integer fails on the types.
            ValuePtr v = Value::string(expanded(tokenValue->s));
            if (readToken())
                return nullptr;
            return v;
        }
        case TOK_MINUS: {
            if (readToken())
                return nullptr;
            // Binds tighter than any binary operator: "-7 / 2" is (-7) / 2, which gives -3.
            ValuePtr v = doPrimary();
            if (!v)
                return nullptr;
            if (v->kind != Value::INTEGER) {
                zolLog(ZOLLOG_ERR, "- only on numbers\n");
                return nullptr;
            }
            // Widened before negating, since INT32_MIN has no positive 32-bit counterpart. It
            // becomes 2147483648 and wraps back to INT32_MIN.
            v->i = wrap32(-static_cast<int64_t>(v->i));
            return v;
        }
        case TOK_NOT: {
            if (readToken())
                return nullptr;
            ValuePtr v = doPrimary();
            if (!v)
                return nullptr;
            if (v->kind != Value::INTEGER) {
                zolLog(ZOLLOG_ERR, "! only on numbers\n");
                return nullptr;
            }
            v->i = !v->i;
            return v;
        }
        default:
            return nullptr;
        }
    }

    // There is no conversion between integers and strings. After this check, testing the kind of
    // the left operand covers both.
    static bool sameKind(const ValuePtr &a, const ValuePtr &b) {
        if (a->kind != b->kind) {
            zolLog(ZOLLOG_ERR, "types must match\n");
            return false;
        }
        return true;
    }

    // Groups from the left with truncating division, so "7 / 2 * 2" is 6.
    ValuePtr doMultiplyDivide() {
        ValuePtr v1 = doPrimary();
        if (!v1)
            return nullptr;
        while (nextToken == TOK_MULTIPLY || nextToken == TOK_DIVIDE) {
            // Saved because reading the right operand replaces nextToken.
            int op = nextToken;
            if (readToken())
                return nullptr;
            ValuePtr v2 = doPrimary();
            if (!v2 || !sameKind(v1, v2))
                return nullptr;
            if (v1->kind != Value::INTEGER) {
                zolLog(ZOLLOG_ERR, "* / not suported for strings\n");
                return nullptr;
            }
            if (op == TOK_MULTIPLY) {
                v1->i = wrap32(static_cast<int64_t>(v1->i) * v2->i);
            } else {
                if (v2->i == 0) {
                    zolLog(ZOLLOG_ERR, "division by zero\n");
                    return nullptr;
                }
                // INT32_MIN / -1 is computed in 64 bits and wraps.
                v1->i = wrap32(static_cast<int64_t>(v1->i) / v2->i);
            }
        }
        return v1;
    }

    ValuePtr doAddSubtract() {
        ValuePtr v1 = doMultiplyDivide();
        if (!v1)
            return nullptr;
        while (nextToken == TOK_ADD || nextToken == TOK_MINUS) {
            int op = nextToken;
            if (readToken())
                return nullptr;
            ValuePtr v2 = doMultiplyDivide();
            if (!v2 || !sameKind(v1, v2))
                return nullptr;
            if (v1->kind == Value::INTEGER) {
                int64_t r = op == TOK_ADD ? static_cast<int64_t>(v1->i) + v2->i
                                          : static_cast<int64_t>(v1->i) - v2->i;
                // 2147483647 + 1 is exact in 64 bits and wraps here to -2147483648.
                v1->i = wrap32(r);
            } else {
                if (op == TOK_MINUS) {
                    zolLog(ZOLLOG_ERR, "- not suported for strings\n");
                    return nullptr;
                }
                // "+" joins strings, so "a" + "b" gives "ab".
                v1->s += v2->s;
            }
        }
        return v1;
    }

    ValuePtr doRelational() {
        ValuePtr v1 = doAddSubtract();
        if (!v1)
            return nullptr;
        // Relies on the six comparison tokens having consecutive numbers, from TOK_EQ to TOK_GE.
        while (nextToken >= TOK_EQ && nextToken <= TOK_GE) {
            int op = nextToken;
            if (readToken())
                return nullptr;
            ValuePtr v2 = doAddSubtract();
            if (!v2 || !sameKind(v1, v2))
                return nullptr;
            int cmp;
            if (v1->kind == Value::INTEGER)
                cmp = v1->i < v2->i ? -1 : (v1->i > v2->i ? 1 : 0);
            else
                cmp = strcmp(v1->s.c_str(), v2->s.c_str());
            bool r = false;
            switch (op) {
            case TOK_EQ: r = cmp == 0; break;
            case TOK_NEQ: r = cmp != 0; break;
            case TOK_LT: r = cmp < 0; break;
            case TOK_LE: r = cmp <= 0; break;
            case TOK_GT: r = cmp > 0; break;
            case TOK_GE: r = cmp >= 0; break;
            default: break;
            }
            // The result is an integer whatever the operands were, so a chain compares it with the
            // next operand: "3 > 2 > 1" becomes 1 > 1, which is 0.
            v1 = Value::integer(r ? 1 : 0);
        }
        return v1;
    }

    ValuePtr doLogical() {
        ValuePtr v1 = doRelational();
        if (!v1)
            return nullptr;
        // Both operators share one level and group from the left, so "1 || 1 && 0" is (1 || 1) &&
        // 0, which is 0.
        while (nextToken == TOK_LOGICAL_AND || nextToken == TOK_LOGICAL_OR) {
            int op = nextToken;
            if (readToken())
                return nullptr;
            // The right side is evaluated even when the left already decides the result, so "0 &&
            // 1 / 0" fails with a division by zero.
            ValuePtr v2 = doRelational();
            if (!v2 || !sameKind(v1, v2))
                return nullptr;
            if (v1->kind != Value::INTEGER) {
                zolLog(ZOLLOG_ERR, "&& and || not suported for strings\n");
                return nullptr;
            }
            bool r = op == TOK_LOGICAL_AND ? (v1->i && v2->i) : (v1->i || v2->i);
            v1 = Value::integer(r ? 1 : 0);
        }
        return v1;
    }

    // The whole text as one expression, or NULL (logged).
    ValuePtr evaluate() {
        if (readToken())
            return nullptr;
        ValuePtr v = doLogical();
        if (!v)
            return nullptr;
        // Rejects text left after a complete expression, such as the "2" in "1 2".
        if (nextToken != TOK_EOF) {
            zolLog(ZOLLOG_ERR, "syntax error in expression\n");
            return nullptr;
        }
        return v;
    }
};

} // namespace

// Returns 1 or 0 for the truth of the expression and -1 on failure, so callers must check for -1
// before using it as a condition. A null or empty expression has no operand and gives -1.
int parseExpressionBoolean(zolSpec spec, const char *expr) {
    ParseState state;
    state.str = expr ? expr : "";
    state.spec = spec;
    ValuePtr v = state.evaluate();
    if (!v)
        return -1;
    if (v->kind == Value::INTEGER)
        return v->i != 0 ? 1 : 0;
    // Any non-empty string is true, including "0" in quotes.
    return v->s.empty() ? 0 : 1;
}

// Returns a new copy that the caller owns, or null on failure. Integers are written in decimal, so
// "2 * 3" gives "6".
char *parseExpressionString(zolSpec spec, const char *expr) {
    ParseState state;
    state.str = expr ? expr : "";
    state.spec = spec;
    ValuePtr v = state.evaluate();
    if (!v)
        return nullptr;
    if (v->kind == Value::INTEGER)
        return zolStrdup(std::to_string(v->i).c_str());
    return zolStrdup(v->s.c_str());
}
