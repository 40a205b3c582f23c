// The parser of the query-format language. One routine, called again for
// the bodies of arrays and conditionals; a body level knows which closing
// character ends it.
#include "lib/qfparse.h"

#include <cstring>

#include "core/zolintl.h"
#include "lib/qfwidth.h"
#include "lib/zoltag.h"

namespace {

// Nesting beyond this is refused: the parser and the renderer recurse once
// per level, and a hostile format must not exhaust the stack.
constexpr int kMaxDepth = 256;

// TOP has no closing character and ends with the text, ARRAY_LEVEL ends at ] and BRACE_LEVEL at }.
enum Level { TOP, ARRAY_LEVEL, BRACE_LEVEL };

// A recursive descent parser with a single cursor, pos, that moves only forward. parseLevel
// collects tokens and hands what follows a percent sign to parseTagRef or parseCond; parseCond
// calls parseLevel again for its branches. A method that returns false has set error, and callers
// pass the false straight up.
struct Parser {
    // Held by reference, so the text must outlive the parser.
    const std::string &s;
    size_t pos = 0;
    const char *error = nullptr;

    explicit Parser(const std::string &text) : s(text) {}

    bool atEnd() const { return pos >= s.size(); }
    // Does not check the range, so callers test atEnd first.
    char peek() const { return s[pos]; }

    bool fail(const char *text) {
        error = text;
        return false;
    }

    static int32_t lookupTag(const std::string &name) {
        static const char prefix[] = "ZOLTAG_";
        const size_t plen = sizeof(prefix) - 1;
        // The prefix is optional: ZOLTAG_NAME and NAME look up the same tag. A negative result
        // means the name is unknown.
        std::string n = name.compare(0, plen, prefix) == 0 ? name.substr(plen) : name;
        return zolTagGetValue(n.c_str());
    }

    static char escaped(char c) {
        switch (c) {
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'v': return '\v';
        // Other characters stand for themselves, which is how a format writes a literal bracket,
        // brace or percent sign.
        default: return c;
        }
    }

    // After "%": the width text, "{", the reference and "}".
    bool parseTagRef(qfToken &tok) {
        // In "%-20{NAME:x}" the width is "-20", the tag NAME and the keyword "x". The scan also
        // stops at a percent sign, so a stray one cannot draw a later reference's brace into its
        // width.
        size_t open = pos;
        while (open < s.size() && s[open] != '{' && s[open] != '%')
            open++;
        if (open >= s.size() || s[open] == '%')
            return fail(N_("missing { after %"));
        std::string width = s.substr(pos, open - pos);
        pos = open + 1;

        qfTagRef &ref = tok.tag;
        ref.keyword = "string";
        if (!atEnd() && peek() == '=') {
            ref.element0 = true;
            pos++;
        } else if (!atEnd() && peek() == '#') {
            ref.element0 = true;
            ref.keyword = "arraysize";
            pos++;
        }
        size_t close = s.find('}', pos);
        if (close == std::string::npos)
            return fail(N_("missing } after %{"));
        std::string inner = s.substr(pos, close - pos);
        pos = close + 1;

        size_t colon = inner.find(':');
        if (colon != std::string::npos) {
            ref.keyword = inner.substr(colon + 1);
            inner.resize(colon);
            if (ref.keyword.empty())
                return fail(N_("empty tag format"));
        }
        if (inner.empty())
            return fail(N_("empty tag name"));
        // renderTag hands ref.width to the format function, so the text is checked before it is
        // stored.
        if (!qfWidthValid(width))
            return fail(N_("invalid field width"));
        ref.width = "%" + width;

        // QF_ALLTAGS is -2, so it has to bypass the test below that treats negative numbers as
        // unknown tags.
        if (inner == "*") {
            ref.tag = QF_ALLTAGS;
        } else {
            ref.tag = lookupTag(inner);
            if (ref.tag < 0)
                return fail(N_("unknown tag"));
        }
        ref.fmt = headerFormatByName(ref.keyword.c_str());
        if (!ref.fmt)
            return fail(N_("unknown tag"));
        tok.kind = qfToken::TAG;
        return true;
    }

    // After "%|": NAME?{if}|, or NAME?{if}:{else}|.
    bool parseCond(qfToken &tok, int depth) {
        size_t q = s.find('?', pos);
        if (q == std::string::npos)
            return fail(N_("? expected in expression"));
        std::string name = s.substr(pos, q - pos);
        pos = q + 1;
        if (atEnd() || peek() != '{')
            return fail(N_("{ expected after ? in expression"));
        pos++;
        if (!parseLevel(tok.body, BRACE_LEVEL, depth + 1))
            return false;
        // parseLevel has consumed the closing brace, so the next character must be a colon for an
        // else branch or the bar that ends the conditional.
        if (atEnd())
            return fail(N_(": expected following ? subexpression"));
        if (peek() == ':') {
            pos++;
            if (atEnd() || peek() != '{')
                return fail(N_("{ expected after : in expression"));
            pos++;
            if (!parseLevel(tok.elseBody, BRACE_LEVEL, depth + 1))
                return false;
            if (atEnd() || peek() != '|')
                return fail(N_("| expected at end of expression"));
            pos++;
        } else if (peek() == '|') {
            pos++;
        } else {
            return fail(N_(": expected following ? subexpression"));
        }
        // An unknown name is no error here: the condition is simply false.
        tok.tag.tag = lookupTag(name);
        // The renderer reads only tag.tag of a COND token; these fields get the values of a plain
        // string reference.
        tok.tag.keyword = "string";
        tok.tag.fmt = headerFormatByName("string");
        tok.tag.width = "%";
        tok.kind = qfToken::COND;
        return true;
    }

    void appendText(std::vector<qfToken> &out, char c) {
        // Adjacent characters join the previous STRING token, so "ab%%c" becomes one token with
        // the text "ab%c".
        if (out.empty() || out.back().kind != qfToken::STRING) {
            out.emplace_back();
            out.back().kind = qfToken::STRING;
        }
        out.back().text += c;
    }

    bool parseLevel(std::vector<qfToken> &out, Level level, int depth) {
        // The top level has depth 0 and each array or branch adds 1, so 256 nested levels are
        // accepted and the next one is refused.
        if (depth > kMaxDepth)
            return fail(N_("query format nested too deeply"));
        while (!atEnd()) {
            // pos is already past c here, so the cases below look at the character after it.
            char c = s[pos++];
            switch (c) {
            case '%': {
                if (!atEnd() && peek() == '%') {
                    pos++;
                    appendText(out, '%');
                    break;
                }
                qfToken tok;
                if (!atEnd() && peek() == '|') {
                    pos++;
                    if (!parseCond(tok, depth))
                        return false;
                } else if (!parseTagRef(tok)) {
                    return false;
                }
                out.push_back(std::move(tok));
                break;
            }
            case '[': {
                qfToken tok;
                tok.kind = qfToken::ARRAY;
                if (!parseLevel(tok.body, ARRAY_LEVEL, depth + 1))
                    return false;
                out.push_back(std::move(tok));
                break;
            }
            case ']':
                // A closing bracket that does not belong to the current level is an error, not
                // text; the same holds for a brace.
                if (level != ARRAY_LEVEL)
                    return fail(N_("unexpected ]"));
                return true;
            case '}':
                if (level != BRACE_LEVEL)
                    return fail(N_("unexpected }"));
                return true;
            case '\\':
                // A lone backslash at the very end stands for itself.
                if (atEnd())
                    appendText(out, '\\');
                else
                    appendText(out, escaped(s[pos++]));
                break;
            default:
                appendText(out, c);
            }
        }
        // Running out of text is a normal end only at the top level.
        if (level == ARRAY_LEVEL)
            return fail(N_("] expected at end of array"));
        if (level == BRACE_LEVEL)
            return fail(N_("} expected in expression"));
        return true;
    }
};

} // namespace

bool qfParse(const std::string &fmt, std::vector<qfToken> &tokens, const char **error) {
    Parser p(fmt);
    tokens.clear();
    if (!p.parseLevel(tokens, TOP, 0)) {
        // The caller gets an empty list on failure, not the tokens parsed so far. The error text
        // is a string literal, so it remains valid after the parser is gone.
        tokens.clear();
        if (error)
            *error = p.error;
        return false;
    }
    return true;
}
