// nurkNextOption: words to options, arguments, stores and callbacks.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/nurk/nurk_internal.h"
#include "core/zolmem.h"

// Turns a stack of argument words into typed stores, callback calls, operands and a normalised
// argument vector. For each option word or cluster letter, nurkNextOption asks the aliases first,
// then the exec definitions, then the option tables. An alias pushes a level that is read before
// the rest of the level below; a used-up level is freed when popped, so pointers into its words
// end there. A matched row goes through argument, store, callbacks and normalised copy, in that
// order, and then either its val is returned or the loop goes on.
bool nurkIsTableEnd(const nurkOptionEntry *opt) {
    return !opt->longName && !opt->shortName && !opt->arg;
}

// Both parameters are changed in place. The name may run on past len (as in "no-color=1"), hence
// the length tests. "no-" has to be tried before "no", or "no-color" would be cut to "-color"
// rather than "color".
void nurkStripNo(const char *&name, size_t &len) {
    if (len >= 3 && strncmp(name, "no-", 3) == 0) {
        name += 3;
        len -= 3;
    } else if (len >= 2 && strncmp(name, "no", 2) == 0) {
        name += 2;
        len -= 2;
    }
}

namespace {

// Depth-first search in table order; the first matching row wins. A long lookup passes shortName 0
// and a short one passes a null longName, so just one of the two tests below can succeed.
bool findIn(const nurkOptionEntry *table, const char *longName, size_t longLen, int shortName,
            bool singleDash, nurkFound &out) {
    // Holds the latest callback row passed so far, so a callback row applies to the rows that
    // follow it in its own table, not to those before it.
    const nurkOptionEntry *cbRow = nullptr;
    for (const nurkOptionEntry *opt = nurkSearchTable(table); !nurkIsTableEnd(opt); opt++) {
        unsigned int kind = nurkKind(opt);
        if (kind == NURK_ARG_INCLUDE_TABLE) {
            if (!opt->arg)
                continue;
            // A fresh result keeps the outer table's callback away from rows of the included
            // table, which answer to their own callback row.
            nurkFound sub;
            if (findIn(static_cast<const nurkOptionEntry *>(opt->arg), longName, longLen, shortName,
                       singleDash, sub)) {
                // A nested match without callback data takes the descrip of the including row; the
                // innermost including row with a descrip wins, since the recursion unwinds from
                // the inside.
                if (!sub.callbackData)
                    sub.callbackData = opt->descrip;
                out = sub;
                return true;
            }
            continue;
        }
        if (kind == NURK_ARG_CALLBACK) {
            cbRow = opt;
            continue;
        }
        if (kind == NURK_ARG_INTL_DOMAIN)
            continue;
        bool match = false;
        if (longName && opt->longName && (!singleDash || (opt->argInfo & NURK_ARGFLAG_ONEDASH)))
            match = nurkLongNameMatch(opt, longName, longLen);
        if (!match && shortName && shortName == opt->shortName)
            match = true;
        if (!match)
            continue;
        out.opt = opt;
        if (cbRow) {
            out.callback = reinterpret_cast<nurkCallbackFn>(cbRow->arg);
            if (!(cbRow->argInfo & NURK_CBFLAG_INC_DATA))
                out.callbackData = cbRow->descrip;
        }
        return true;
    }
    return false;
}

// The row's flags as they act for this word: a toggle typed with its
// "no" prefix inverts the operation.
unsigned int effectiveFlags(const nurkOptionEntry *opt, const char *typed, size_t typedLen) {
    unsigned int f = opt->argInfo;
    if (!(f & NURK_ARGFLAG_TOGGLE) || !opt->longName || !typed || (f & NURK_ARGFLAG_XOR))
        return f;
    // Only the first two characters are compared. For the row "color", typing "nocolor" gives "no"
    // against "co", so the operation is inverted; for a row "no-cache", typing "cache" is what
    // inverts it.
    size_t n = strnlen(opt->longName, 2);
    if (typedLen >= n && strncmp(typed, opt->longName, n) == 0)
        return f;
    // Swapping OR with AND and then flipping NOT turns NURK_BIT_SET (OR) into NURK_BIT_CLR (AND
    // plus NOT) and back. With neither OR nor AND present, flipping NOT alone makes the store use
    // the complement.
    if (f & (NURK_ARGFLAG_OR | NURK_ARGFLAG_AND))
        f ^= NURK_ARGFLAG_OR | NURK_ARGFLAG_AND;
    return f ^ NURK_ARGFLAG_NOT;
}

// Must not be called on level 0, which the parser needs to stay in place. The words are freed by
// hand because nurkArgSource has no destructor, and a reference to the popped level is dead
// afterwards.
void popLevel(nurkContext con) {
    nurkArgSource &lvl = con->level();
    zolFree(lvl.owned);
    con->stack.pop_back();
    con->cur--;
}

// Takes ownership of arg, which must be a heap string or NULL, and frees the previous pending
// argument.
void setPending(nurkContext con, char *arg) {
    zolFree(con->pendingArg);
    con->pendingArg = arg;
}

// The last slot is the closing NULL: it is overwritten with the copy and a new NULL is appended.
// The vector must therefore never be empty on entry; addFinal relies on the same rule.
void addOperand(nurkContext con, const char *word) {
    con->operands.back() = zolStrdup(word);
    con->operands.push_back(nullptr);
}

void addFinal(nurkContext con, const char *word) {
    con->finalArgv.back() = zolStrdup(word);
    con->finalArgv.push_back(nullptr);
}

// The index counts words of level 0, the caller's own vector, so callers check for that level
// first. The bitmap is sized on first use, and an index outside it is ignored.
void markStrip(nurkContext con, int i) {
    if (i < 0)
        return;
    if (con->strip.size() < static_cast<size_t>(con->stack[0].argc))
        con->strip.resize(static_cast<size_t>(con->stack[0].argc));
    if (static_cast<size_t>(i) < con->strip.size())
        con->strip[static_cast<size_t>(i)] = true;
}

// "!#:+" in an option argument takes the next operand from the input; one
// operand serves every occurrence in the text.
char *substituteOperand(nurkContext con, const char *text) {
    static const char kMark[] = "!#:+";
    if (!strstr(text, kMark))
        return zolStrdup(text);
    std::string operand;
    bool found = false;
    // Looks from the current level down, starting at the unread words. The option's own argument
    // has already been stepped over by then, so it can't be picked as the operand.
    for (int l = con->cur; l >= 0 && !found; l--) {
        nurkArgSource &lvl = con->stack[static_cast<size_t>(l)];
        for (int j = lvl.next; j < lvl.argc; j++) {
            const char *w = lvl.argv[j];
            if (lvl.skipped(j) || !w || w[0] == '-')
                continue;
            if (lvl.skip.size() < static_cast<size_t>(lvl.argc))
                lvl.skip.resize(static_cast<size_t>(lvl.argc));
            // The operand stays in the vector, so it is flagged here; otherwise the main loop
            // would meet it later and record it a second time.
            lvl.skip[static_cast<size_t>(j)] = true;
            operand = w;
            found = true;
            break;
        }
    }
    // Without an operand the marks stay in the text as typed. With operand "x", the text
    // "a!#:+b!#:+" becomes "axbx".
    if (!found)
        return zolStrdup(text);
    std::string out;
    for (const char *p = text; *p;) {
        if (strncmp(p, kMark, 4) == 0) {
            out += operand;
            p += 4;
        } else {
            out += *p++;
        }
    }
    return zolStrdup(out.c_str());
}

bool itemMatches(const nurkItem &item, const char *name, size_t len, int shortName,
                 bool singleDash) {
    if (name)
        return item.option.longName &&
               (!singleDash || (item.option.argInfo & NURK_ARGFLAG_ONEDASH)) &&
               nurkLongNameMatch(&item.option, name, len);
    return shortName && item.option.shortName == shortName;
}

// An alias of that name: its words become a new level. 1 when expanded.
int expandAlias(nurkContext con, const char *name, size_t len, int shortName,
                const char *longArg, bool singleDash) {
    // Searching from the end lets a later definition override an earlier one of the same name.
    for (int i = static_cast<int>(con->aliases.size()) - 1; i >= 0; i--) {
        const nurkItem &item = con->aliases[static_cast<size_t>(i)];
        // Only the alias of the current level is barred. This lets an alias contain its own name
        // and reach the option behind it, while two aliases that name each other keep nesting
        // until the depth test stops them.
        if (i == con->level().alias)
            continue; // not inside its own expansion
        if (!itemMatches(item, name, len, shortName, singleDash))
            continue;
        if (con->cur >= NURK_STACK_DEPTH - 1)
            return NURK_ERROR_OPTSTOODEEP;
        std::vector<const char *> words;
        for (int j = 0; j < item.argc && item.argv; j++)
            words.push_back(item.argv[j]);
        // The text after "=" becomes the last word, so an alias for "--output" typed as
        // "--out=file" expands to "--output" "file".
        if (longArg)
            words.push_back(longArg);
        words.push_back(nullptr);
        int n = static_cast<int>(words.size()) - 1;
        // An alias without words counts as expanded, which makes the typed word vanish without
        // pushing an empty level.
        if (n == 0)
            return 1;
        const char **copy = nullptr;
        int rc = nurkCopyArgv(n, words.data(), nullptr, &copy);
        if (rc)
            return rc;
        // Adding a level can move the whole stack in memory, so references taken earlier are
        // invalid from here on. The new one is fetched afterwards, and nurkNextOption starts a new
        // round when 1 is returned.
        con->stack.emplace_back();
        con->cur++;
        nurkArgSource &lvl = con->level();
        lvl.argc = n;
        lvl.argv = copy;
        lvl.owned = copy;
        lvl.next = 0;
        lvl.alias = i;
        return 1;
    }
    return 0;
}

// An exec of that name: remembered to run at the end of input. 1 when
// the word was one.
int takeExec(nurkContext con, const char *name, size_t len, int shortName, bool singleDash) {
    for (int i = static_cast<int>(con->execs.size()) - 1; i >= 0; i--) {
        const nurkItem &item = con->execs[static_cast<size_t>(i)];
        if (!itemMatches(item, name, len, shortName, singleDash))
            continue;
        if (con->flags & NURK_CONTEXT_NO_EXEC)
            return 1;
        // The first exec option decides what runs. Later ones, even for the same definition, are
        // passed along as plain words in the final vector.
        if (con->doExec < 0) {
            con->doExec = i;
            return 1;
        }
        std::string word;
        if (item.option.longName)
            word = std::string("--") + item.option.longName;
        else
            word = std::string("-") + static_cast<char>(item.option.shortName);
        addFinal(con, word.c_str());
        return 1;
    }
    return 0;
}

bool takesArgument(unsigned int kind) {
    return kind != NURK_ARG_NONE && kind != NURK_ARG_VAL && kind != NURK_ARG_INCLUDE_TABLE &&
           kind != NURK_ARG_CALLBACK && kind != NURK_ARG_INTL_DOMAIN;
}

bool knownKind(unsigned int kind) {
    return kind <= NURK_ARG_LONGLONG || kind == NURK_ARG_ARGV || kind == NURK_ARG_MAINCALL;
}

// A null string gives 0 without error, which is what an omitted optional argument stores. Base 0
// accepts "0x10" as 16 and "010" as 8; an empty string or trailing text such as "12k" is a bad
// number. Range is left to the caller.
int parseInteger(const char *s, long long &v) {
    v = 0;
    if (!s)
        return 0;
    char *end = nullptr;
    errno = 0;
    v = strtoll(s, &end, 0);
    if (end == s || *end)
        return NURK_ERROR_BADNUMBER;
    return 0;
}

int parseDouble(const char *s, double &v) {
    v = 0.0;
    if (!s)
        return 0;
    // The caller's errno is put back on both paths, so ERANGE can be detected without disturbing
    // it.
    int saved = errno;
    errno = 0;
    char *end = nullptr;
    v = strtod(s, &end);
    if (errno == ERANGE) {
        errno = saved;
        return NURK_ERROR_OVERFLOW;
    }
    errno = saved;
    if (end == s || *end)
        return NURK_ERROR_BADNUMBER;
    return 0;
}

// Expects opt->arg to be non-null and to point at a variable of the row's kind. The argument is
// read from pendingArg and may be NULL when an optional one was left out.
int storeArgument(nurkContext con, const nurkOptionEntry *opt, unsigned int flags) {
    const char *arg = con->pendingArg;
    unsigned int kind = nurkKind(opt);
    switch (kind) {
    case NURK_ARG_STRING: {
        auto **target = static_cast<char **>(opt->arg);
        char *copy = arg ? zolStrdup(arg) : nullptr;
        for (auto &stored : con->storedStrings) {
            if (stored.first != target)
                continue;
            // The old copy is freed only while the target still points to it. If the program has
            // since put another value there, that value is left alone and just the record is
            // updated.
            if (stored.second && stored.second == *target)
                zolFree(*target);
            stored.second = copy;
            *target = copy;
            return 0;
        }
        con->storedStrings.emplace_back(target, copy);
        *target = copy;
        return 0;
    }
    case NURK_ARG_INT:
    case NURK_ARG_LONG:
    case NURK_ARG_LONGLONG: {
        long long v = 0;
        int rc = parseInteger(arg, v);
        if (rc)
            return rc;
        if (kind == NURK_ARG_LONGLONG) {
            // strtoll clamps to these limits when the text is too large, so reaching one is
            // treated as overflow. The limits themselves are refused as well: 9223372036854775806
            // is the largest value stored.
            if (v == LLONG_MAX || v == LLONG_MIN)
                return NURK_ERROR_OVERFLOW;
            rc = nurkStoreLongLong(static_cast<int64_t *>(opt->arg), flags, v);
        } else {
            // NURK_ARG_INT is held to 32 bits too, so 3000000000 is an overflow and the casts
            // below lose nothing.
            if (v < INT32_MIN || v > INT32_MAX)
                return NURK_ERROR_OVERFLOW;
            if (kind == NURK_ARG_INT)
                rc = nurkStoreInt(static_cast<int *>(opt->arg), flags, static_cast<int>(v));
            else
                rc = nurkStoreLong(static_cast<int32_t *>(opt->arg), flags, static_cast<int32_t>(v));
        }
        return rc ? NURK_ERROR_BADOPERATION : 0;
    }
    case NURK_ARG_FLOAT:
    case NURK_ARG_DOUBLE: {
        double v = 0.0;
        int rc = parseDouble(arg, v);
        if (rc)
            return rc;
        if (kind == NURK_ARG_DOUBLE) {
            *static_cast<double *>(opt->arg) = v;
            return 0;
        }
        // Negative values are flipped so that one comparison covers both signs: -4e38 becomes 4e38
        // and is refused like 4e38.
        double a = (v - 0.0 < DBL_EPSILON) ? -v : v;
        if (a - 3.4028235e38 > DBL_EPSILON || 1.1754944e-38 - a > DBL_EPSILON)
            return NURK_ERROR_OVERFLOW;
        *static_cast<float *>(opt->arg) = static_cast<float>(v);
        return 0;
    }
    case NURK_ARG_ARGV: {
        if (!arg)
            return NURK_ERROR_NULLARG;
        // The list grows by one entry per use: two entries plus the new one and the NULL need four
        // slots. The list must start as NULL or as a block zolRealloc can resize.
        char ***list = static_cast<char ***>(opt->arg);
        size_t n = 0;
        if (*list)
            while ((*list)[n])
                n++;
        *list = static_cast<char **>(zolRealloc(*list, (n + 2) * sizeof(char *)));
        (*list)[n] = zolStrdup(arg);
        (*list)[n + 1] = nullptr;
        return 0;
    }
    case NURK_ARG_MAINCALL:
        con->mainCall = reinterpret_cast<nurkMainCallFn>(opt->arg);
        return 0;
    default:
        return 0;
    }
}

// Calls the callback of every table that lists an option of the found
// row's name, in table order.
void walkCallbacks(nurkContext con, const nurkOptionEntry *table, const nurkOptionEntry *found,
                   bool shortForm, const void *foundData) {
    // Walks from the root table again instead of using the row already found, since several tables
    // may list the same option and each may have its own callback.
    const nurkOptionEntry *cbRow = nullptr;
    for (const nurkOptionEntry *opt = nurkSearchTable(table); !nurkIsTableEnd(opt); opt++) {
        unsigned int kind = nurkKind(opt);
        if (kind == NURK_ARG_INCLUDE_TABLE) {
            if (opt->arg)
                walkCallbacks(con, static_cast<const nurkOptionEntry *>(opt->arg), found, shortForm,
                              foundData);
            continue;
        }
        if (kind == NURK_ARG_CALLBACK) {
            if (!(opt->argInfo & NURK_CBFLAG_SKIPOPTION))
                cbRow = opt;
            continue;
        }
        if (!cbRow || kind == NURK_ARG_INTL_DOMAIN)
            continue;
        bool match = shortForm && found->shortName && opt->shortName == found->shortName;
        if (!match && found->longName && opt->longName)
            match = strcmp(found->longName, opt->longName) == 0;
        if (!match)
            continue;
        auto cb = reinterpret_cast<nurkCallbackFn>(cbRow->arg);
        if (cb)
            cb(con, NURK_CALLBACK_OPTION, found, con->pendingArg,
               cbRow->descrip ? cbRow->descrip : foundData);
        // Without the continue flag this ends the walk of this table only; an including table goes
        // on with its next row.
        if (!(cbRow->argInfo & NURK_CBFLAG_CONTINUE))
            return;
    }
}

// The spelling comes from the row, not from what was typed: "-ofile" for a row with the long name
// "output" is recorded as "--output" and "file". The argument is the one left after operand
// substitution.
void addFinalOption(nurkContext con, const nurkOptionEntry *opt) {
    std::string word;
    if (!opt->longName)
        word = std::string("-") + static_cast<char>(opt->shortName);
    else if (opt->argInfo & NURK_ARGFLAG_ONEDASH)
        word = std::string("-") + opt->longName;
    else
        word = std::string("--") + opt->longName;
    addFinal(con, word.c_str());
    unsigned int kind = nurkKind(opt);
    if (kind != NURK_ARG_NONE && kind != NURK_ARG_VAL && con->pendingArg)
        addFinal(con, con->pendingArg);
}

// A main call takes precedence over an exec definition, and its result is dropped. The caller
// should stop once the end is reported, as another call would run the post callbacks again.
int endOfInput(nurkContext con) {
    nurkInvokeCallbacks(con, con->options, NURK_CBFLAG_POST, NURK_CALLBACK_POST);
    if (con->mainCall) {
        con->mainCall(nurkFinalArgc(con), const_cast<const char **>(con->finalArgv.data()));
        return -1;
    }
    if (con->doExec >= 0)
        return nurkExecCommand(con);
    return -1;
}

// The separate argument word of an option: the next word of the current
// level or, once that is used up, of the levels below.
int nextArgumentWord(nurkContext con, bool optional, bool stripIt, const char *&out) {
    out = nullptr;
    for (;;) {
        nurkArgSource &lvl = con->level();
        while (lvl.next < lvl.argc && lvl.skipped(lvl.next))
            lvl.next++;
        if (lvl.next < lvl.argc) {
            const char *w = lvl.argv[lvl.next];
            if (!w)
                return optional ? 0 : NURK_ERROR_NOARG;
            // An optional argument doesn't swallow a following option; the word stays unread for
            // the next round. A required argument takes it, so "-o -x" gives "-x".
            if (optional && w[0] == '-')
                return 0;
            if (stripIt && con->cur == 0)
                markStrip(con, lvl.next);
            lvl.next++;
            out = w;
            return 0;
        }
        // Popping here lets an alias end in an option whose argument the user typed: with "--out"
        // standing for "--output", "--out file" finds "file" one level down.
        if (con->cur == 0)
            return optional ? 0 : NURK_ERROR_NOARG;
        popLevel(con);
    }
}

// Ends the process, because the row's arg can't be stored through without knowing its type.
[[noreturn]] void unimplementedKind(unsigned int kind) {
    fprintf(stdout, nurkText("option type (%u) not implemented in nurk\n"), kind);
    fflush(stdout);
    exit(1);
}

} // namespace

bool nurkLongNameMatch(const nurkOptionEntry *opt, const char *name, size_t len) {
    if (!opt->longName || !name)
        return false;
    const char *own = opt->longName;
    size_t ownLen = strlen(own);
    // Stripping both sides makes "color", "nocolor" and "no-color" equal for a toggle row,
    // whichever form the table uses. Whether the typed form inverts is settled separately in
    // effectiveFlags.
    if (opt->argInfo & NURK_ARGFLAG_TOGGLE) {
        nurkStripNo(own, ownLen);
        nurkStripNo(name, len);
    }
    return len == ownLen && memcmp(own, name, len) == 0;
}

nurkFound nurkFindOption(const nurkOptionEntry *table, const char *longName, size_t longLen,
                         int shortName, bool singleDash) {
    nurkFound out;
    if (table)
        findIn(table, longName, longLen, shortName, singleDash, out);
    return out;
}

// Loops until there is something to report: a row's val, 0 for an operand returned as an option,
// an error, or the end of input. Options that merely store a value or run a callback are handled
// without returning.
int nurkNextOption(nurkContext con) {
    if (!con)
        return -1;
    for (;;) {
        nurkArgSource *lvl = &con->level();
        nurkFound found;
        const char *longArg = nullptr;
        const char *typed = nullptr;
        size_t typedLen = 0;
        bool shortForm = false;
        bool stripped = false;

        if (!lvl->clusterRest) {
            if (lvl->next >= lvl->argc) {
                // An exhausted alias level gives way to the one below, where a half-read cluster
                // or the remaining words continue.
                if (con->cur > 0) {
                    popLevel(con);
                    continue;
                }
                return endOfInput(con);
            }
            int i = lvl->next++;
            if (lvl->skipped(i))
                continue;
            lvl->lastWord = i;
            const char *word = lvl->argv[i];
            if (!word)
                return NURK_ERROR_BADOPT;
            // A lone "-" is an operand. After "--" the first test catches everything, including a
            // second "--", and it holds across levels because the flag belongs to the context.
            if (con->restAreOperands || word[0] != '-' || word[1] == '\0') {
                if (con->flags & NURK_CONTEXT_STOP_AT_OPERAND)
                    con->restAreOperands = true;
                if (con->flags & NURK_CONTEXT_OPERANDS_AS_OPTIONS) {
                    setPending(con, zolStrdup(word));
                    return 0;
                }
                addOperand(con, word);
                continue;
            }
            if (strcmp(word, "--") == 0) {
                con->restAreOperands = true;
                continue;
            }
            bool singleDash = word[1] != '-';
            const char *name = word + (singleDash ? 1 : 2);
            const char *eq = strchr(name, '=');
            size_t nameLen = eq ? static_cast<size_t>(eq - name) : strlen(name);
            if (eq)
                longArg = eq + 1;
            int rc = expandAlias(con, name, nameLen, 0, longArg, singleDash);
            if (rc < 0)
                return rc;
            if (rc > 0 || takeExec(con, name, nameLen, 0, singleDash))
                continue;
            // An empty name ("--=x") names nothing: the unnamed row of the
            // help table only stands for "--" in help.
            if (nameLen > 0 || singleDash)
                found = nurkFindOption(con->options, name, nameLen, 0, singleDash);
            if (!found.opt) {
                // A single-dash word is tried as a long name first and as letters second: "-abc"
                // is looked up as "abc", then as "a", "b" and "c". A double-dash word has no
                // second reading.
                if (!singleDash)
                    return NURK_ERROR_BADOPT;
                lvl->clusterRest = word + 1;
                // The cluster code deals with "=" itself. Were this kept, "-vo=x" with a "v" that
                // takes an argument would yield "x" instead of "o=x".
                longArg = nullptr;
            } else {
                typed = name;
                typedLen = nameLen;
                if ((found.opt->argInfo & NURK_ARGFLAG_STRIP) && con->cur == 0) {
                    markStrip(con, i);
                    stripped = true;
                }
            }
        }

        if (!found.opt) {
            // One character of a short-option cluster.
            const char *rest = lvl->clusterRest;
            int c = static_cast<unsigned char>(*rest);
            const char *after = rest + 1;
            if (*after == '=')
                after++;
            // The remaining letters must be saved before an alias is tried: when "a" in "-ab" is
            // an alias, its words are read first and "b" follows after the pop. Skipping one "="
            // makes "-o=file" equal to "-ofile".
            lvl->clusterRest = *after ? after : nullptr;
            int rc = expandAlias(con, nullptr, 0, c, nullptr, false);
            if (rc < 0)
                return rc;
            if (rc > 0 || takeExec(con, nullptr, 0, c, false))
                continue;
            found = nurkFindOption(con->options, nullptr, 0, c, false);
            if (!found.opt)
                return NURK_ERROR_BADOPT;
            shortForm = true;
        }

        const nurkOptionEntry *opt = found.opt;
        unsigned int kind = nurkKind(opt);
        if (!knownKind(kind))
            unimplementedKind(kind);
        // Done before the argument is fetched, since typed points into the current level's words
        // and fetching may free that level.
        unsigned int flags = effectiveFlags(opt, typed, typedLen);
        // Clears the previous option's argument, so that callbacks and the final vector don't see
        // it for an option that has none.
        setPending(con, nullptr);

        if (kind == NURK_ARG_NONE || kind == NURK_ARG_VAL) {
            if (opt->arg &&
                nurkStoreInt(static_cast<int *>(opt->arg), flags,
                             kind == NURK_ARG_NONE ? 1 : opt->val))
                return NURK_ERROR_BADOPERATION;
        } else if (takesArgument(kind)) {
            const char *argText = nullptr;
            lvl = &con->level();
            if (longArg) {
                argText = longArg;
            } else if (lvl->clusterRest) {
                argText = lvl->clusterRest;
                lvl->clusterRest = nullptr;
            } else {
                int rc = nextArgumentWord(con, (opt->argInfo & NURK_ARGFLAG_OPTIONAL) != 0,
                                          stripped, argText);
                if (rc)
                    return rc;
            }
            if (argText)
                setPending(con, substituteOperand(con, argText));
            if (opt->arg) {
                int rc = storeArgument(con, opt, flags);
                if (rc)
                    return rc;
            }
        }

        // Runs after the store, so a callback already finds the new value in the row's variable.
        if (found.callback)
            walkCallbacks(con, con->options, opt, shortForm, found.callbackData);
        // Rows with a callback are finished by it and not returned. For NURK_ARG_VAL, val is the
        // number to store rather than a return code, so it doesn't end the loop either.
        bool ends = !found.callback && opt->val != 0 && kind != NURK_ARG_VAL;
        addFinalOption(con, opt);
        if (ends)
            return opt->val;
    }
}
