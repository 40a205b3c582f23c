// The macro expander: %name, %{...}, %(command), the builtins, parametric
// macros with their options, and the definition parser.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmacro_internal.h"
#include "core/zolmem.h"
#include "platform/zolsys_run.h"

using namespace zolmacro;

namespace {

// Expands macro text by recursive scanning. expandToString starts a fresh state, and expandMB
// walks the source, copies plain text to the current output area and calls itself for macro bodies
// and conditional text. Text that must be complete before use, such as a command, a message or a
// global body, goes through expandInto, which points the same state at a scratch string and back
// again. The depth in that state doubles as the definition level, so a parametric call's arguments
// are added at the caller's depth and popped once the body is done. A nonzero return code stops
// the scan at each enclosing level.
int maxDepth = kMaxDepth;
bool shellEscapes = true;
// What new top-level expansions start with; set by %trace at depth 1.
int printMacroTrace = 0;
int printExpandTrace = 0;

// The state of one expansion: where the output goes and how deep it is.
struct macroExpansion {
    std::string *out = nullptr; // the output area
    size_t limit = 0;           // most bytes the output area may hold
    bool overflow = false;      // something did not fit
    // Raised and lowered by expandMB, so it is 1 while top-level text is scanned. It also serves
    // as the level at which macros are defined.
    int depth = 0;
    // Nonzero means tracing is on. Nested levels share both trace fields and nothing restores them
    // when a level ends, so a %trace inside a body stays in force for the rest of the expansion.
    int macroTrace = 0;
    int expandTrace = 0;
    void *spec = nullptr; // the caller's, carried along
    zolMacroContext mc = nullptr;
};

bool spaceLeft(const macroExpansion &mb) { return mb.out->size() < mb.limit; }

// A character that does not fit is dropped and recorded in the flag; the error is reported later
// by whoever set up the area, expandInto or expandToString.
void put(macroExpansion &mb, char c) {
    if (spaceLeft(mb))
        mb.out->push_back(c);
    else
        mb.overflow = true;
}

void putText(macroExpansion &mb, const char *s, size_t n) {
    // Relies on the output never being longer than the limit, because the subtraction is unsigned
    // and would wrap to a huge room. Appending through put and putText keeps that true.
    size_t room = mb.limit - mb.out->size();
    if (n > room) {
        n = room;
        mb.overflow = true;
    }
    mb.out->append(s, n);
}

int expandMB(macroExpansion &mb, const char *src);

// Expands src into its own area of `limit` bytes, continuing the depth and
// trace state of mb. An area that overflows is an error: nothing is cut
// silently.
int expandInto(macroExpansion &mb, const std::string &src, std::string &area, size_t limit) {
    // The output fields are put back on success and failure alike, since the caller goes on
    // writing to its own area. Depth and trace are deliberately not saved. The area is cleared
    // before src is read, so the two must be different strings.
    std::string *savedOut = mb.out;
    size_t savedLimit = mb.limit;
    bool savedOverflow = mb.overflow;
    area.clear();
    mb.out = &area;
    mb.limit = limit;
    mb.overflow = false;
    int rc = expandMB(mb, src.c_str());
    if (mb.overflow) {
        zolLog(ZOLLOG_ERR, _("Target buffer overflow\n"));
        rc = 1;
    }
    mb.out = savedOut;
    mb.limit = savedLimit;
    // The inner overflow has already become a return code, so the outer flag gets back its own
    // value and speaks for the outer area alone.
    mb.overflow = savedOverflow;
    return rc;
}

// Work area of a text: its length plus the work-buffer size.
size_t workSize(size_t len) { return len + ZOLMACRO_BUFSIZ; }

// The matching close character for the open one at s (nesting, backslash
// escapes the next character), or NULL.
const char *matchChar(const char *s, char open, char close) {
    // The scan starts on the open character itself, which raises the level to 1. For "{a{b}c}" the
    // level runs 1, 2, 1, 0 and the last brace is returned. Only the given pair is counted, so
    // parentheses do not matter when braces are matched.
    int lvl = 0;
    for (; *s; s++) {
        if (*s == '\\') {
            // A lone backslash at the end must stop the scan here, or the two increments would
            // step past the terminator.
            if (!s[1])
                break;
            s++;
            continue;
        }
        if (*s == close && --lvl <= 0)
            return s;
        if (*s == open)
            lvl++;
    }
    return nullptr;
}

int chopLength(int depth) {
    // The allowance shrinks as the indent grows: 59 characters at depth 1, 1 at depth 30. From
    // depth 31 on the result would be negative, and a negative precision makes printf ignore the
    // limit, hence the floor of 0.
    int n = 61 - 2 * depth;
    return n < 0 ? 0 : n;
}

// "  2>   %name^rest" before a macro is expanded.
void printMacro(const macroExpansion &mb, const char *s, const char *se) {
    int indent = 2 * mb.depth + 1;
    if (s >= se) {
        fprintf(stderr, _("%3d>%*s(empty)"), mb.depth, indent, "");
        fputc('\n', stderr);
        return;
    }
    // The text after the invocation is shown up to the end of its line, so a trace entry is not
    // spread over the lines that follow.
    const char *senl = se;
    while (*senl && *senl != '\n')
        senl++;
    fprintf(stderr, "%3d>%*s%%%.*s^", mb.depth, indent, "", static_cast<int>(se - s), s);
    if (se < senl) {
        int n = static_cast<int>(senl - se);
        const char *ellipsis = "";
        if (n > chopLength(mb.depth)) {
            n = chopLength(mb.depth);
            ellipsis = "...";
        }
        fprintf(stderr, "%-.*s%s", n, se, ellipsis);
    }
    fputc('\n', stderr);
}

// "  2<   result" when an expansion ends: the last line of the result.
void printExpansion(const macroExpansion &mb, const char *t, const char *te) {
    int indent = 2 * mb.depth + 1;
    while (te > t && isLineEnd(te[-1]))
        te--;
    if (t >= te) {
        fprintf(stderr, _("%3d<%*s(empty)\n"), mb.depth, indent, "");
        return;
    }
    // Walks back from the trimmed end to just after the previous newline, so a result of "a\nb\n"
    // is shown as "b".
    const char *tl = te;
    while (tl > t && tl[-1] != '\n')
        tl--;
    int n = static_cast<int>(te - tl);
    const char *ellipsis = "";
    if (n > chopLength(mb.depth)) {
        n = chopLength(mb.depth);
        ellipsis = "...";
    }
    fprintf(stderr, "%3d<%*s", mb.depth, indent, "");
    fprintf(stderr, "%.*s%s\n", n, tl, ellipsis);
}

// %(command): the command's standard output, trailing line ends removed.
int doShellEscape(macroExpansion &mb, const char *cmd, size_t len) {
    // The command text is itself expanded first, in a separate area, so the shell sees macro
    // values and not their names.
    std::string text(cmd, len), expanded;
    if (expandInto(mb, text, expanded, workSize(len)) != 0)
        return 1;
    // With escapes off the command text has still been expanded, so definitions and errors in it
    // count, but nothing is run and nothing is written.
    if (!shellEscapes)
        return 0;
    std::string output;
    bool truncated = false;
    // The command may produce no more than what is left in the current area. A truncated run sets
    // the overflow flag below, which turns the cut into an error.
    size_t room = mb.limit - mb.out->size();
    if (zolsysRunShell(expanded.c_str(), output, room, &truncated) != 0)
        return 1;
    putText(mb, output.data(), output.size());
    if (truncated)
        mb.overflow = true;
    std::string &out = *mb.out;
    while (!out.empty() && isLineEnd(out.back()))
        out.pop_back();
    return 0;
}

// Parses a definition text at s; returns where the caller continues.
// `expandBody` (for "global") expands the body through mb first.
const char *doDefine(zolMacroContext mc, macroExpansion *mb, const char *s, int level, bool expandBody,
                     int *rcp) {
    // The text is "name body" or "name(opts) body", without the leading %define. mb may be null
    // only when expandBody is false. *rcp is set to 1 on failure and otherwise left alone, so the
    // caller must initialize it.
    std::string name, opts, body;
    bool hasOpts = false, optsClosed = false;

    while (isBlank(*s))
        s++;
    while (isNameChar(*s))
        name.push_back(*s++);
    // The parenthesis has to touch the name. "foo(x) b" is parametric with option x, while "foo
    // (x) b" is a plain macro whose body is "(x) b". Empty parentheses still make the macro
    // parametric.
    if (*s == '(') {
        hasOpts = true;
        s++;
        while (*s && *s != ')')
            opts.push_back(*s++);
        if (*s == ')') {
            optsClosed = true;
            s++;
        }
    }
    while (isBlank(*s))
        s++;

    if (*s == '{') {
        const char *e = matchChar(s, '{', '}');
        if (!e) {
            zolLog(ZOLLOG_ERR, _("Macro %%%s has unterminated body\n"), name.c_str());
            *rcp = 1;
            // Without a closing brace there is no telling where the definition ends, so all the
            // remaining text is consumed.
            return s + strlen(s);
        }
        // A braced body is stored as written, line ends and backslashes included; the escape
        // handling below applies to the unbraced form.
        body.assign(s + 1, e);
        s = e + 1;
    } else {
        // An unbraced body ends at the first line end outside a group, so a %{...} or %(...) may
        // span several lines without backslashes.
        int groups = 0; // open %{...} and %(...) groups
        while (*s && (groups > 0 || !isLineEnd(*s))) {
            char c = *s;
            // The backslash is dropped and the next character taken literally, even a newline:
            // "a\" followed by a line "b" gives a two-line body. An escaped brace or parenthesis
            // does not change the group count.
            if (c == '\\') {
                if (s[1]) {
                    body.push_back(s[1]);
                    s += 2;
                } else {
                    body.push_back(c);
                    s++;
                }
                continue;
            }
            // The pair is kept whole so that it still yields one "%" when the body is expanded,
            // and so that "%%{" does not open a group.
            if (c == '%' && s[1] == '%') {
                body.append("%%");
                s += 2;
                continue;
            }
            if (c == '%' && (s[1] == '{' || s[1] == '(')) {
                body.push_back(c);
                body.push_back(s[1]);
                s += 2;
                groups++;
                continue;
            }
            // Inside a group plain braces and parentheses count as well, so the "}" of a nested
            // "{...}" does not end the group early.
            if (groups > 0 && (c == '{' || c == '('))
                groups++;
            else if (groups > 0 && (c == '}' || c == ')'))
                groups--;
            body.push_back(c);
            s++;
        }
        if (groups > 0) {
            zolLog(ZOLLOG_ERR, _("Macro %%%s has unterminated body\n"), name.c_str());
            *rcp = 1;
            return s;
        }
        while (!body.empty() && (isBlank(body.back()) || isLineEnd(body.back())))
            body.pop_back();
    }
    // Line ends after the definition are swallowed, so an unbraced %define leaves no empty line in
    // the output.
    while (isLineEnd(*s))
        s++;

    // Checked after the body has been parsed, so that s is already past the definition. The
    // minimum of three characters keeps definitions away from argument macros such as "1" and "#",
    // which grabArgs adds directly.
    if (name.size() < 3 || !(isAlpha(name[0]) || name[0] == '_')) {
        zolLog(ZOLLOG_ERR, _("Macro %%%s has illegal name (%%define)\n"), name.c_str());
        *rcp = 1;
        return s;
    }
    if (hasOpts && !optsClosed) {
        zolLog(ZOLLOG_ERR, _("Macro %%%s has unterminated opts\n"), name.c_str());
        *rcp = 1;
        return s;
    }
    if (body.empty()) {
        zolLog(ZOLLOG_ERR, _("Macro %%%s has empty body\n"), name.c_str());
        *rcp = 1;
        return s;
    }
    // A global body is expanded now, with the values in force at this point; a %define body stays
    // unexpanded until the macro is used.
    if (expandBody) {
        std::string expanded;
        if (expandInto(*mb, body, expanded, workSize(body.size())) != 0) {
            zolLog(ZOLLOG_ERR, _("Macro %%%s failed to expand\n"), name.c_str());
            *rcp = 1;
            return s;
        }
        body.swap(expanded);
    }
    // The body of a parametric macro is scanned one level deeper than its call, so subtracting 1
    // puts a %define made there on the same level as the call's arguments. A top-level %define
    // lands on 0 and a %global on -1. Null opts mark a macro as not parametric.
    addMacro(mc, name.c_str(), hasOpts ? opts.c_str() : nullptr, body.c_str(), level - 1);
    return s;
}

const char *doUndefine(zolMacroContext mc, const char *s, int *rcp) {
    while (isBlank(*s))
        s++;
    std::string name;
    while (isNameChar(*s))
        name.push_back(*s++);
    while (isLineEnd(*s))
        s++;
    // The same name rule as in doDefine, so %undefine cannot remove a call's argument macros.
    if (name.size() < 3 || !(isAlpha(name[0]) || name[0] == '_')) {
        zolLog(ZOLLOG_ERR, _("Macro %%%s has illegal name (%%undefine)\n"), name.c_str());
        *rcp = 1;
        return s;
    }
    delMacro(mc, name.c_str());
    return s;
}

// Option letter c of a parametric macro's letters, or NULL.
const char *findOption(const char *opts, char c) {
    // A colon marks the letter before it as taking an argument and is no option itself. The NUL
    // has to be refused too, because strchr would find the terminator.
    if (c == ':' || c == '\0')
        return nullptr;
    return strchr(opts, c);
}

// Sets up the argument macros of a parametric call at the current depth.
// A POSIX-style scan: options end at the first operand or at "--", and
// nothing is printed but the engine's own message.
void grabArgs(macroExpansion &mb, const char *name, const char *opts, const char *args,
              const char *argsEnd) {
    zolMacroContext mc = mb.mc;
    int level = mb.depth;
    // A call without argument text still gets the argument macros, so "%#" in the body gives 0 and
    // "%*" gives nothing, not the text left as written.
    if (!args) {
        addMacro(mc, "**", nullptr, "", level);
        addMacro(mc, "*", nullptr, "", level);
        addMacro(mc, "#", nullptr, "0", level);
        addMacro(mc, "0", nullptr, name, level);
        return;
    }
    // The name takes slot 0 as in a C argv, so operand numbers start at 1. Words are split at
    // blanks with no quoting, and they are stored unexpanded: a macro in an argument is expanded
    // when the body refers to it.
    std::vector<std::string> argv{name};
    addMacro(mc, "0", nullptr, name, level);
    for (const char *p = args; p < argsEnd;) {
        while (p < argsEnd && isBlank(*p))
            p++;
        const char *w = p;
        while (p < argsEnd && !isBlank(*p))
            p++;
        if (p > w)
            argv.emplace_back(w, p);
    }
    std::string all;
    for (size_t i = 1; i < argv.size(); i++) {
        if (i > 1)
            all.push_back(' ');
        all += argv[i];
    }
    // "**" holds all words including the options, whereas "*" further down holds the operands
    // alone.
    addMacro(mc, "**", nullptr, all.c_str(), level);

    size_t optind = 1;
    bool bad = false;
    while (!bad && optind < argv.size()) {
        const std::string &a = argv[optind];
        // A lone "-" counts as an operand and ends the options, just like a word without a dash.
        if (a.size() < 2 || a[0] != '-')
            break;
        if (a == "--") {
            optind++;
            break;
        }
        // Letters can be grouped: with opts "ab", the word "-ab" defines both "-a" and "-b". A
        // letter that takes an argument ends the group, as the rest of the word is its argument.
        for (size_t j = 1; j < a.size(); j++) {
            char c = a[j];
            const char *p = findOption(opts, c);
            char optName[3] = {'-', c, '\0'};
            // An unknown letter and a missing option argument are both
            // reported as "?", the way the runtime's getopt reports them.
            if (!p) {
                zolLog(ZOLLOG_ERR, _("Unknown option %c in %s(%s)\n"), '?', name, opts);
                bad = true;
                break;
            }
            if (p[1] != ':') {
                addMacro(mc, optName, nullptr, optName, level);
                continue;
            }
            // With opts "o:", both "-ofile" and "-o file" define "-o" as "-o file" and "-o*" as
            // "file". In the second form the extra step of optind keeps "file" from being read as
            // an operand.
            std::string optarg;
            if (j + 1 < a.size()) {
                optarg = a.substr(j + 1);
            } else if (optind + 1 < argv.size()) {
                optarg = argv[++optind];
            } else {
                // The option's argument is missing.
                zolLog(ZOLLOG_ERR, _("Unknown option %c in %s(%s)\n"), '?', name, opts);
                bad = true;
                break;
            }
            std::string body = std::string(optName) + " " + optarg;
            addMacro(mc, optName, nullptr, body.c_str(), level);
            std::string star = std::string(optName) + "*";
            addMacro(mc, star.c_str(), nullptr, optarg.c_str(), level);
            break;
        }
        optind++;
    }
    if (bad)
        return;

    // For "-a x y" with opts "a", optind is 2 of 4 words, so "#" is 2, "1" is x, "2" is y and "*"
    // is "x y".
    std::string count = std::to_string(argv.size() - optind);
    addMacro(mc, "#", nullptr, count.c_str(), level);
    std::string rest;
    for (size_t i = optind, n = 1; i < argv.size(); i++, n++) {
        addMacro(mc, std::to_string(n).c_str(), nullptr, argv[i].c_str(), level);
        if (i > optind)
            rest.push_back(' ');
        rest += argv[i];
    }
    addMacro(mc, "*", nullptr, rest.c_str(), level);
}

// Expands a copy of text into the current output: definitions made while it
// expands may free the text it came from.
int expandCopy(macroExpansion &mb, const char *text, size_t len) {
    std::string copy(text, len);
    return expandMB(mb, copy.c_str());
}

bool stillDefined(zolMacroContext mc, const std::string &name, zolMacroEntry me) {
    // The entry may already have been freed, so it is compared by address and not read. Walking
    // prev also finds it when a newer definition of the same name hides it.
    for (zolMacroEntry e = findEntry(mc, name.data(), name.size()); e; e = e->prev)
        if (e == me)
            return true;
    return false;
}

// None means the name is looked up in the macro table; Text stands for the names that
// zolMacroTextBuiltin recognizes.
enum class Builtin {
    None, Define, Global, Undefine, Echo, Warn, Error, Trace, Dump, Text,
};

Builtin builtinKind(const char *f, size_t len) {
    static const struct {
        const char *name;
        Builtin kind;
    } table[] = {
        {"define", Builtin::Define}, {"global", Builtin::Global}, {"undefine", Builtin::Undefine},
        {"echo", Builtin::Echo},     {"warn", Builtin::Warn},     {"error", Builtin::Error},
        {"trace", Builtin::Trace},   {"dump", Builtin::Dump},
    };
    // The name points into the source and is not terminated at len, so the length is compared
    // before the bytes.
    for (const auto &b : table)
        if (strlen(b.name) == len && memcmp(b.name, f, len) == 0)
            return b.kind;
    if (zolMacroTextBuiltin(std::string(f, len).c_str()))
        return Builtin::Text;
    return Builtin::None;
}

// Appends the expansion of src to the current area and returns nonzero on failure. src must stay
// valid throughout, which is why stored bodies are passed through expandCopy. Each exit has to
// undo the depth increment.
int expandMB(macroExpansion &mb, const char *src) {
    mb.depth++;
    if (mb.depth > maxDepth) {
        zolLog(ZOLLOG_ERR, _("Recursion depth(%d) greater than max(%d)\n"), mb.depth, maxDepth);
        mb.depth--;
        // Turning the trace on makes the enclosing levels print their partial results as they
        // return, which shows the chain of macros that led here.
        mb.expandTrace = 1;
        return 1;
    }
    std::string &out = *mb.out;
    // An offset and not a pointer, because the string may reallocate as it grows.
    size_t tbase = out.size();
    int rc = 0;
    const char *s = src;

    while (rc == 0 && *s) {
        // A full area with source left over counts as overflow, whatever that source would
        // produce. The return code stays 0 here; the owner of the area turns the flag into an
        // error.
        if (!spaceLeft(mb)) {
            mb.overflow = true;
            break;
        }
        if (*s != '%' || s[1] == '\0') {
            put(mb, *s++);
            continue;
        }
        if (s[1] == '%') {
            put(mb, '%');
            s += 2;
            continue;
        }
        const char *start = ++s; // just after the "%"
        bool negate = false, chkexist = false, brace = false;
        const char *f, *fe;                  // the name
        const char *g = nullptr, *ge = nullptr; // the text after ":"
        const char *args = nullptr, *argsEnd = nullptr;
        const char *next;

        if (*s == '(') {
            const char *e = matchChar(s, '(', ')');
            if (!e) {
                zolLog(ZOLLOG_ERR, _("Unterminated %c: %s\n"), '(', s);
                rc = 1;
                continue;
            }
            rc = doShellEscape(mb, s + 1, static_cast<size_t>(e - s - 1));
            s = e + 1;
            continue;
        }
        if (*s == '{') {
            const char *e = matchChar(s, '{', '}');
            if (!e) {
                zolLog(ZOLLOG_ERR, _("Unterminated %c: %s\n"), '{', s);
                rc = 1;
                continue;
            }
            brace = true;
            f = s + 1;
            next = e + 1;
            // Each "!" flips the sense, so two of them cancel out. "!" and "?" may come in either
            // order.
            for (; f < e && (*f == '!' || *f == '?'); f++) {
                if (*f == '!')
                    negate = !negate;
                else
                    chkexist = true;
            }
            fe = f;
            while (fe < e && *fe != ' ' && *fe != ':')
                fe++;
            // After a colon comes text for a test or a builtin, as in %{-f:text}; after a space
            // come call arguments, as in %{name a b}.
            if (fe < e && *fe == ':') {
                g = fe + 1;
                ge = e;
            } else if (fe < e) {
                args = fe + 1;
                argsEnd = e;
            }
        } else {
            f = s;
            for (; *f == '!' || *f == '?'; f++) {
                if (*f == '!')
                    negate = !negate;
                else
                    chkexist = true;
            }
            // Besides ordinary names this accepts the argument macros: "%-f", "%-f*", "%*", "%**"
            // and "%#".
            fe = f;
            if (*fe == '-')
                fe++;
            while (isNameChar(*fe))
                fe++;
            if (*fe == '*') {
                fe++;
                if (*fe == '*')
                    fe++;
            } else if (*fe == '#') {
                fe++;
            }
            next = fe;
            // The rest of the line is merely noted as possible arguments. next stays right after
            // the name, so for a macro that is not parametric the line goes on as ordinary text.
            if (isBlank(*fe)) {
                args = fe;
                argsEnd = strchr(fe, '\n');
                if (!argsEnd)
                    argsEnd = fe + strlen(fe);
            }
        }

        if (fe == f) {
            put(mb, '%');
            s = next;
            continue;
        }
        // The invocation is shown from its name, or from the "{".
        if (mb.macroTrace)
            printMacro(mb, brace ? start : f, next);

        size_t flen = static_cast<size_t>(fe - f);
        // Inner text of a braced builtin after its name (" " or ":" dropped).
        std::string inner;
        // next - 1 is the closing brace, so "%{define abc x}" leaves "abc x".
        if (brace && fe < next - 1)
            inner.assign(fe + 1, next - 1);

        // Builtins are recognized before the table is searched, so a macro defined under a
        // builtin's name is not reached from here.
        Builtin kind = builtinKind(f, flen);
        switch (kind) {
        case Builtin::Define:
        case Builtin::Global: {
            bool global = kind == Builtin::Global;
            int level = global ? 0 : mb.depth;
            // In the braced form next already lies past the closing brace. In the unbraced form
            // the parser alone knows where the definition ends.
            if (brace)
                doDefine(mb.mc, &mb, inner.c_str(), level, global, &rc);
            else
                next = doDefine(mb.mc, &mb, fe, level, global, &rc);
            s = next;
            continue;
        }
        case Builtin::Undefine:
            if (brace)
                doUndefine(mb.mc, inner.c_str(), &rc);
            else
                next = doUndefine(mb.mc, fe, &rc);
            s = next;
            continue;
        case Builtin::Echo:
        case Builtin::Warn:
        case Builtin::Error: {
            // Without a colon the builtin's own name becomes the message, so a bare %echo prints
            // "echo".
            std::string text = g ? std::string(g, ge) : std::string(f, fe), msg;
            if (expandInto(mb, text, msg, workSize(text.size())) != 0) {
                rc = 1;
            } else if (kind == Builtin::Error) {
                zolLog(ZOLLOG_ERR, "%s\n", msg.c_str());
                rc = 1;
            } else {
                // Standard output is flushed first so that the message keeps its place among
                // earlier output when both go to one terminal.
                fflush(stdout);
                fputs(msg.c_str(), stderr);
            }
            s = next;
            continue;
        }
        case Builtin::Trace:
            mb.macroTrace = mb.expandTrace = negate ? 0 : mb.depth;
            // At the top level the setting is also stored for later expansions; deeper down it
            // lasts only for the current one.
            if (mb.depth == 1) {
                printMacroTrace = mb.macroTrace;
                printExpandTrace = mb.expandTrace;
            }
            s = next;
            continue;
        case Builtin::Dump:
            zolDumpMacroTable(mb.mc, nullptr);
            while (isLineEnd(*next))
                next++;
            s = next;
            continue;
        case Builtin::Text: {
            std::string text = g ? std::string(g, ge) : std::string(), arg, result;
            if (expandInto(mb, text, arg, workSize(text.size())) != 0) {
                rc = 1;
            } else {
                std::string bname(f, fe);
                // The argument is expanded before the builtin sees it, and the builtin's result is
                // expanded again into the output. The result is a local string that no definition
                // can free, so it needs no expandCopy.
                result = zolMacroRunTextBuiltin(bname.c_str(), arg, negate);
                rc = expandMB(mb, result.c_str());
            }
            s = next;
            continue;
        }
        case Builtin::None:
            break;
        }

        std::string name(f, fe);
        zolMacroEntry me = findEntry(mb.mc, name.data(), name.size());

        // An option test (%{-f}) or an existence test (%{?name}): the text
        // after the colon, else the value, when defined (or, with "!", not).
        bool optionTest = name[0] == '-';
        // %{?name:text} gives text if name is defined, %{!?name:text} if it is not, and %{?name}
        // gives the value or nothing. An option name is treated as a test even without "?", so an
        // option that was not given vanishes from the output.
        if (optionTest || chkexist) {
            if (optionTest && me)
                me->used++;
            if ((me && !negate) || (!me && negate)) {
                if (g)
                    rc = expandCopy(mb, g, static_cast<size_t>(ge - g));
                else if (me && *me->body)
                    rc = expandCopy(mb, me->body, strlen(me->body));
            }
            s = next;
            continue;
        }
        if (!me) {
            // Left as written: the "%" now, the rest as plain text.
            put(mb, '%');
            // Scanning resumes right after the "%", so macros inside an unknown %{...} are still
            // expanded.
            s = start;
            continue;
        }

        // Remembered now, because expanding the body may redefine or undefine the macro and leave
        // me dangling.
        bool parametric = me->opts != nullptr;
        if (parametric) {
            std::string opts(me->opts);
            grabArgs(mb, me->name, opts.c_str(), args, argsEnd);
            // An unbraced parametric call takes its whole line, newline included; a braced one
            // ends at its brace.
            if (args && !brace)
                next = (*argsEnd == '\n') ? argsEnd + 1 : argsEnd;
        }
        if (*me->body) {
            int brc = expandCopy(mb, me->body, strlen(me->body));
            // The body may have removed this very macro, so the entry is touched only after it has
            // been found again.
            if (brc == 0 && stillDefined(mb.mc, name, me))
                me->used++;
            rc = brc;
        }
        // Runs after a failed body too, so that the arguments do not outlive the call.
        if (parametric)
            popLevels(mb.mc, mb.depth);
        s = next;
    }

    if (rc != 0 || mb.expandTrace)
        printExpansion(mb, out.data() + tbase, out.data() + out.size());
    mb.depth--;
    return rc;
}

// Expands text into out in a context, the output limited to limit bytes.
int expandToString(void *spec, zolMacroContext mc, const char *text, size_t limit,
                   std::string &out) {
    macroExpansion mb;
    mb.spec = spec;
    out.clear();
    mb.out = &out;
    mb.limit = limit;
    mb.macroTrace = printMacroTrace;
    mb.expandTrace = printExpandTrace;
    // A null context selects the global one. On failure, out keeps whatever was written up to that
    // point.
    mb.mc = mc ? mc : zolGlobalMacroContext;
    int rc = expandMB(mb, text);
    if (mb.overflow) {
        zolLog(ZOLLOG_ERR, _("Target buffer overflow\n"));
        rc = 1;
    }
    return rc;
}

} // namespace

void zolmacro::resetMaxDepth() { maxDepth = kMaxDepth; }
void zolmacro::setShellEscapes(bool on) { shellEscapes = on; }

int zolDefineMacro(zolMacroContext mc, const char *macro, int level) {
    if (!macro)
        return 0;
    int rc = 0;
    // No expansion state is needed, since the body is stored unexpanded. The macro ends up one
    // below the given level.
    doDefine(mc ? mc : zolGlobalMacroContext, nullptr, macro, level, false, &rc);
    return 0;
}

int expandMacros(void *spec, zolMacroContext mc, char *sbuf, size_t slen) {
    if (!sbuf || slen == 0)
        return 0;
    // The buffer is both source and destination, so the source is copied first. strnlen keeps the
    // read within slen even without a terminator.
    std::string src(sbuf, strnlen(sbuf, slen)), out;
    // One byte is held back for the terminator, so the copy below fits. After an error the buffer
    // holds the partial result, not the original text.
    int rc = expandToString(spec, mc, src.c_str(), slen - 1, out);
    memcpy(sbuf, out.data(), out.size());
    sbuf[out.size()] = '\0';
    return rc;
}

char *zolExpand(const char *arg, ...) {
    if (!arg)
        return zolStrdup("");
    std::string text(arg);
    va_list ap;
    va_start(ap, arg);
    // The pieces are joined before expansion, so a macro call may span several arguments. The list
    // must end with a null pointer, or the loop reads past the arguments.
    for (const char *s = va_arg(ap, const char *); s; s = va_arg(ap, const char *))
        text += s;
    va_end(ap);
    std::string out;
    expandToString(nullptr, nullptr, text.c_str(), text.size() + ZOLMACRO_BUFSIZ - 1, out);
    // The caller owns the returned string and releases it with zolFree. An error shows up in the
    // log, not in the result.
    return zolStrdup(out.c_str());
}

int zolExpandNumeric(const char *arg) {
    if (!arg)
        return 0;
    char *val = zolExpand(arg, nullptr);
    int rc;
    // A leading "%" is what an undefined macro leaves behind, and it counts as 0, like a word
    // starting with N.
    if (*val == '%' || *val == 'N' || *val == 'n') {
        rc = 0;
    } else if (*val == 'Y' || *val == 'y') {
        rc = 1;
    } else {
        char *end = nullptr;
        // Base 0 accepts C notation: "0x10" gives 16 and "010" gives 8. Trailing characters make
        // the value 0, so "12abc" is not read as 12.
        long v = strtol(val, &end, 0);
        rc = (end && *end) ? 0 : static_cast<int>(v);
    }
    zolFree(val);
    return rc;
}
