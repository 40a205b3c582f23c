// Help and usage output built from the option tables, at 79 columns.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "core/nurk/nurk_internal.h"
#include "core/zolintl.h"
#include "core/zolmem.h"

// Prints the long help and the short usage text by walking a tree of option tables linked through
// include rows. nurkWriteHelp first measures the option column over the tables, then prints each
// table's own rows before its included tables, so descriptions share one margin. nurkWriteUsage
// lets bracketed items flow and breaks lines by the column kept in UsageState. Both hand a message
// domain down the tree for translation. nurkHelpCallback ties them to the command line and ends
// the process afterwards. This first table is known by its address, which nurkSearchTable trades
// for helpTableWithDomain.
nurkOptionEntry nurkHelpTable[] = {
    {nullptr, '\0', NURK_ARG_CALLBACK, reinterpret_cast<void *>(nurkHelpCallback), 0, nullptr,
     nullptr},
    {"help", '?', NURK_ARG_NONE, nullptr, '?', N_("Show this help message"), nullptr},
    {"usage", '\0', NURK_ARG_NONE, nullptr, 'u', N_("Display brief usage message"), nullptr},
    NURK_TABLEEND,
};

namespace {

// What the parser searches in place of nurkHelpTable: the same rows with
// their texts in the parser's own domain, and the row for "--".
nurkOptionEntry helpTableWithDomain[] = {
    {nullptr, '\0', NURK_ARG_INTL_DOMAIN, const_cast<char *>(NURK_DOMAIN), 0, nullptr, nullptr},
    {nullptr, '\0', NURK_ARG_CALLBACK, reinterpret_cast<void *>(nurkHelpCallback), 0, nullptr,
     nullptr},
    {"help", '?', NURK_ARG_NONE, nullptr, '?', N_("Show this help message"), nullptr},
    {"usage", '\0', NURK_ARG_NONE, nullptr, 'u', N_("Display brief usage message"), nullptr},
    {"", '\0', NURK_ARG_NONE, nullptr, 0, N_("Terminate options"), nullptr},
    NURK_TABLEEND,
};

constexpr unsigned kMaxColumn = 79;
// Bounds how many tables UsageState remembers as written.
constexpr size_t kDoneListSize = 64;

} // namespace

// Has no rows of its own; its address is a marker. Where writeTableHelp meets it as an included
// table, it prints the context's aliases and execs instead.
nurkOptionEntry nurkAliasOptions[] = {
    NURK_TABLEEND,
};

// Compares addresses, not contents, so a copy of nurkHelpTable would be searched as it stands.
const nurkOptionEntry *nurkSearchTable(const nurkOptionEntry *table) {
    return table == nurkHelpTable ? helpTableWithDomain : table;
}

// Does not return for an option: it prints, flushes, frees the context and exits with status 0.
// The row's '?' selects the long help; the "usage" row has no short name and falls to the other
// branch. Calls for other reasons, which can come without a row, are ignored.
void nurkHelpCallback(nurkContext con, enum nurkCallbackReason reason, const nurkOptionEntry *opt,
                      const char *, const void *) {
    if (reason != NURK_CALLBACK_OPTION || !opt)
        return;
    if (opt->shortName == '?')
        nurkWriteHelp(con, stdout, 0);
    else
        nurkWriteUsage(con, stdout, 0);
    fflush(stdout);
    nurkContextFree(con);
    exit(0);
}

// Keeps its own copy of the text. nurkWriteHelp prints it in place of "[OPTION...]",
// nurkWriteUsage after the last item.
void nurkSetOtherHelp(nurkContext con, const char *text) {
    if (!con)
        return;
    zolFree(con->otherHelp);
    con->otherHelp = text ? zolStrdup(text) : nullptr;
}

namespace {

bool isHidden(const nurkOptionEntry *opt) { return (opt->argInfo & NURK_ARGFLAG_DOC_HIDDEN) != 0; }

// Accepts printable ASCII above the blank, so a row without a short name (0) or with a bare code
// as shortName shows none.
bool shortShown(const nurkOptionEntry *opt) {
    int c = opt->shortName;
    return c > ' ' && c < 0x7f && isprint(c);
}

// The number of characters of a multibyte text in the current locale.
size_t displayWidth(const char *s) {
    // With a null target mbstowcs only counts. Text that is invalid in the locale gives
    // (size_t)-1, and the byte length stands in.
    size_t n = mbstowcs(nullptr, s, 0);
    return n == static_cast<size_t>(-1) ? strlen(s) : n;
}

// Such a text brings its own separator, so the callers add no "=" or blank before it.
bool startsSeparated(const char *s) { return *s == ' ' || *s == '=' || *s == '('; }

// The message domain of a table: its first domain row, else the one of
// the table that includes it.
const char *tableDomain(const nurkOptionEntry *table, const char *outer) {
    // The whole argInfo is compared, not just its kind bits. The row may stand anywhere in the
    // table and still applies to all its rows in the long help.
    for (const nurkOptionEntry *opt = table; !nurkIsTableEnd(opt); opt++)
        if (opt->argInfo == NURK_ARG_INTL_DOMAIN && opt->arg)
            return static_cast<const char *>(opt->arg);
    return outer;
}

// The placeholder shown after an option, or NULL for none. An explicit argDescrip wins over the
// type word, except that NURK_ARG_NONE shows nothing; for the NURK_ARG_ARGV and NURK_ARG_MAINCALL
// kinds it is used untranslated.
const char *argumentText(const nurkOptionEntry *opt, const char *domain) {
    unsigned int kind = nurkKind(opt);
    if (kind == NURK_ARG_NONE)
        return nullptr;
    if (kind == NURK_ARG_ARGV || kind == NURK_ARG_MAINCALL)
        return opt->argDescrip;
    if (opt->argDescrip) {
        // These two texts are the parser's own, so they are looked up in its domain even when an
        // application's table carries them.
        if (strcmp(opt->argDescrip, "Help options:") == 0 ||
            strcmp(opt->argDescrip, "Options implemented via nurk alias/exec:") == 0)
            return nurkText(opt->argDescrip);
        return nurkTranslate(domain, opt->argDescrip);
    }
    switch (kind) {
    case NURK_ARG_STRING:
        return nurkText("STRING");
    case NURK_ARG_INT:
        return nurkText("INT");
    case NURK_ARG_LONG:
        return nurkText("LONG");
    case NURK_ARG_FLOAT:
        return nurkText("FLOAT");
    case NURK_ARG_DOUBLE:
        return nurkText("DOUBLE");
    case NURK_ARG_LONGLONG:
        return nurkText("LONGLONG");
    case NURK_ARG_VAL:
        return nullptr;
    default:
        return nurkText("ARG");
    }
}

// The widest left column over this table and those it includes, hidden rows left out. writeRowHelp
// pads to it, so the sums here must follow what that function prints.
size_t maxLeftWidth(const nurkOptionEntry *table, const char *domain) {
    size_t max = 0;
    if (!table)
        return 0;
    for (const nurkOptionEntry *opt = table; !nurkIsTableEnd(opt); opt++) {
        if (nurkKind(opt) == NURK_ARG_INCLUDE_TABLE) {
            auto *sub = static_cast<const nurkOptionEntry *>(opt->arg);
            if (sub) {
                // Measured in the included table's domain, the one writeTableHelp prints it in;
                // another translation could have another width.
                size_t w = maxLeftWidth(sub, tableDomain(sub, domain));
                if (w > max)
                    max = w;
            }
            continue;
        }
        if (isHidden(opt))
            continue;
        // Four columns go to "-x, " or the blanks in its place, the other two are spare. "-?,
        // --help" is 10 wide and is counted as 6 + 2 + 4 = 12.
        size_t len = 6;
        if (opt->longName)
            len += strlen(opt->longName) + ((opt->argInfo & NURK_ARGFLAG_ONEDASH) ? 1 : 2);
        const char *at = argumentText(opt, domain);
        if (at) {
            if (!startsSeparated(at))
                len++;
            len += displayWidth(at);
        }
        // Room for the "[" and "]" around an optional argument.
        if (opt->argInfo & NURK_ARGFLAG_OPTIONAL)
            len += 2;
        if (len > max)
            max = len;
    }
    return max;
}

std::string defaultValue(const nurkOptionEntry *opt, size_t lineLength) {
    std::string head = std::string("(") + nurkText("default") + ": ";
    std::string value;
    if (opt->arg) {
        char buf[64];
        switch (nurkKind(opt)) {
        case NURK_ARG_INT:
        case NURK_ARG_VAL:
            snprintf(buf, sizeof(buf), "%d", *static_cast<const int *>(opt->arg));
            value = buf;
            break;
        case NURK_ARG_LONG:
            snprintf(buf, sizeof(buf), "%ld",
                     static_cast<long>(*static_cast<const int32_t *>(opt->arg)));
            value = buf;
            break;
        case NURK_ARG_LONGLONG:
            snprintf(buf, sizeof(buf), "%lld",
                     static_cast<long long>(*static_cast<const int64_t *>(opt->arg)));
            value = buf;
            break;
        case NURK_ARG_FLOAT:
            snprintf(buf, sizeof(buf), "%g", static_cast<double>(*static_cast<const float *>(opt->arg)));
            value = buf;
            break;
        case NURK_ARG_DOUBLE:
            snprintf(buf, sizeof(buf), "%g", *static_cast<const double *>(opt->arg));
            value = buf;
            break;
        case NURK_ARG_STRING: {
            const char *s = *static_cast<char *const *>(opt->arg);
            if (!s) {
                value = "null";
                break;
            }
            // Limits a string to about four help lines. With lineLength 40 and the 10-character
            // "(default: ", room is 160 - 10 - 4 = 146; a longer text is cut to 146 bytes, the
            // last three being "...". The sum is signed so that a short line gives 0 and not a
            // huge size.
            long room = static_cast<long>(4 * lineLength) - static_cast<long>(head.size()) - 4;
            std::string text = s;
            if (room < 0)
                room = 0;
            if (text.size() > static_cast<size_t>(room)) {
                text.resize(static_cast<size_t>(room));
                if (text.size() >= 3)
                    text.replace(text.size() - 3, 3, "...");
            }
            value = "\"" + text + "\"";
            break;
        }
        case NURK_ARG_ARGV:
        case NURK_ARG_MAINCALL:
            snprintf(buf, sizeof(buf), "%p", opt->arg);
            value = buf;
            break;
        default:
            // An empty result tells writeRowHelp to add nothing, for kinds that have no printable
            // value.
            return "";
        }
    }
    return head + value + ")";
}

void writeRowHelp(FILE *fp, size_t width, const nurkOptionEntry *opt, const char *domain) {
    bool showShort = shortShown(opt);
    if (!showShort && !opt->longName)
        return;
    unsigned int kind = nurkKind(opt);
    bool oneDash = (opt->argInfo & NURK_ARGFLAG_ONEDASH) != 0;
    const char *help = opt->descrip ? nurkTranslate(domain, opt->descrip) : nullptr;
    const char *argText = argumentText(opt, domain);
    // A row takes two blanks, the left column and three blanks before the description, hence width
    // + 5. A width of 20 leaves 79 - 25 = 54; from 74 on the unsigned difference would reach zero
    // or wrap, so 1 is used.
    size_t lineLength = kMaxColumn > width + 5 ? kMaxColumn - (width + 5) : 1;

    std::string left;
    if (showShort && opt->longName) {
        left = std::string("-") + static_cast<char>(opt->shortName) + ", " +
               (oneDash ? "-" : "--") + opt->longName;
    } else if (showShort) {
        left = std::string("-") + static_cast<char>(opt->shortName);
    } else {
        // The blanks stand where "-x, " would be, which lines up the long names. longName cannot
        // be NULL here, since a row with neither name has already returned.
        left = "    ";
        if (kind != NURK_ARG_MAINCALL)
            left += oneDash ? "-" : "--";
        if (opt->argInfo & NURK_ARGFLAG_TOGGLE) {
            const char *name = opt->longName;
            size_t len = strlen(name);
            nurkStripNo(name, len);
            left += std::string("[no]") + name;
        } else {
            left += opt->longName;
        }
    }

    std::string helpText = help ? help : "";
    size_t extraBytes = 0;
    if (argText) {
        bool optional = (opt->argInfo & NURK_ARGFLAG_OPTIONAL) != 0;
        if (optional)
            left += "[";
        if (!opt->argDescrip) {
            // Without an argDescrip only these kinds show their type word, as in "--name=STRING"
            // or, with a short name alone, "-n STRING".
            switch (kind) {
            case NURK_ARG_STRING:
            case NURK_ARG_INT:
            case NURK_ARG_LONG:
            case NURK_ARG_FLOAT:
            case NURK_ARG_DOUBLE:
            case NURK_ARG_LONGLONG:
                left += opt->longName ? "=" : " ";
                left += argText;
                break;
            default:
                break;
            }
        } else {
            if (!startsSeparated(argText))
                left += (kind == NURK_ARG_ARGV || kind == NURK_ARG_MAINCALL) ? " " : "=";
            left += argText;
            size_t w = displayWidth(argText);
            // The field width in the row's printf counts bytes while width counts characters. A
            // text of 8 bytes and 6 characters adds 2 to the padding, so the description still
            // starts in its column.
            extraBytes = strlen(argText) > w ? strlen(argText) - w : 0;
        }
        if (optional)
            left += "]";
        // Reached only for an option that shows an argument; the default is joined to the
        // description and wraps along with it.
        if ((opt->argInfo & NURK_ARGFLAG_SHOW_DEFAULT) && help) {
            std::string def = defaultValue(opt, lineLength);
            if (!def.empty())
                helpText += " " + def;
        }
    }

    if (!help) {
        nurkPrintf(fp, "  %s\n", left.c_str());
        return;
    }
    nurkPrintf(fp, "  %-*s   ", static_cast<int>(width + extraBytes), left.c_str());

    size_t indent = width + 5;
    const char *h = helpText.c_str();
    // Wraps at white space. With lineLength 10, "hello big world" is first tried at index 9, a
    // blank; backing up to the "g" gives the piece "hello big", and the blanks after it are
    // skipped, so the next line starts with "world".
    while (strlen(h) > lineLength) {
        const char *ch = h + lineLength - 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character; backing over them puts ch on a
        // character's first byte before the search for a blank.
        while (ch > h && (static_cast<unsigned char>(*ch) & 0xc0) == 0x80)
            ch--;
        while (ch > h && !isspace(static_cast<unsigned char>(*ch)))
            ch = nurkUtf8Prev(h, ch);
        // No blank fits on this line. Leaving the loop prints the rest unbroken instead of looping
        // without progress.
        if (ch <= h)
            break;
        while (ch > h + 1 && isspace(static_cast<unsigned char>(*ch)))
            ch = nurkUtf8Prev(h, ch);
        const char *end = nurkUtf8Next(ch);
        std::string piece(h, static_cast<size_t>(end - h));
        nurkPrintf(fp, "%s\n%*s", piece.c_str(), static_cast<int>(indent), " ");
        h = end;
        while (*h && isspace(static_cast<unsigned char>(*h)))
            h++;
    }
    fprintf(fp, "%s\n", h);
}

void writeItemsHelp(FILE *fp, size_t width, const std::vector<nurkItem> &items) {
    for (const nurkItem &item : items) {
        if ((!item.option.longName && !item.option.shortName) || isHidden(&item.option))
            continue;
        // Definitions belong to no option table, so there is no domain to hand on.
        writeRowHelp(fp, width, &item.option, nullptr);
    }
}

void writeTableHelp(nurkContext con, FILE *fp, const nurkOptionEntry *table, size_t width,
                    const char *domain) {
    if (table == nurkAliasOptions) {
        writeItemsHelp(fp, width, con->aliases);
        writeItemsHelp(fp, width, con->execs);
        return;
    }
    // The table's own rows all come before any included table; in a single pass, rows after an
    // include would appear under that table's heading.
    for (const nurkOptionEntry *opt = table; !nurkIsTableEnd(opt); opt++)
        if ((opt->longName || opt->shortName) && !isHidden(opt))
            writeRowHelp(fp, width, opt, domain);
    for (const nurkOptionEntry *opt = table; !nurkIsTableEnd(opt); opt++) {
        if (nurkKind(opt) != NURK_ARG_INCLUDE_TABLE || !opt->arg)
            continue;
        auto *sub = static_cast<const nurkOptionEntry *>(opt->arg);
        const char *subDomain = tableDomain(sub, domain);
        // Without definitions the section is left out together with its heading.
        if (sub == nurkAliasOptions && con->aliases.empty() && con->execs.empty())
            continue;
        // The heading sits in the including table but is translated in the included table's
        // domain.
        if (opt->descrip)
            nurkPrintf(fp, "\n%s\n", nurkTranslate(subDomain, opt->descrip));
        writeTableHelp(con, fp, sub, width, subDomain);
    }
}

// Taken from level 0 and not the current level, so pushed words do not change the name. NULL when
// there is no argv[0].
const char *programName(nurkContext con) {
    const nurkArgSource &lvl = con->stack[0];
    if (lvl.argc < 1 || !lvl.argv || !lvl.argv[0])
        return nullptr;
    const char *slash = strrchr(lvl.argv[0], '/');
    return slash ? slash + 1 : lvl.argv[0];
}

// Writes "Usage:" and the program name; returns the column reached.
unsigned writeUsageHead(nurkContext con, FILE *fp) {
    nurkPrintf(fp, "%s", nurkText("Usage:"));
    if (con->flags & NURK_CONTEXT_KEEP_FIRST)
        return 6;
    const char *name = programName(con);
    if (name)
        fprintf(fp, " %s", name);
    // "Usage:" is 6 wide and the blank before the name makes 7; for "tool" the column is 11.
    return static_cast<unsigned>((name ? strlen(name) : 0) + 7);
}

// Carried through the recursion of writeTableUsage, so that the column and the list of finished
// tables hold across tables.
struct UsageState {
    FILE *fp;
    unsigned column;
    std::vector<const nurkOptionEntry *> done;
};

void writeItemUsage(UsageState &st, const nurkOptionEntry *opt, const char *domain) {
    bool showShort = shortShown(opt);
    if (!showShort && !opt->longName)
        return;
    bool oneDash = (opt->argInfo & NURK_ARGFLAG_ONEDASH) != 0;
    const char *argText = argumentText(opt, domain);
    // w is worked out before printing, to see whether the item still fits. The 3 are the blank and
    // the two brackets: " [-o|--output=FILE]" gives 3 + 2 + 1 + 2 + 6 + 1 + 4 = 19.
    size_t w = 3;
    if (showShort)
        w += 2;
    if (opt->longName) {
        if (showShort)
            w += 1;
        w += (oneDash ? 1 : 2) + strlen(opt->longName);
    }
    if (argText) {
        if (!startsSeparated(argText))
            w += 1;
        w += displayWidth(argText);
    }
    // An item is never split. At column 65 with w 19 the sum 84 exceeds 79, so the item moves to a
    // new line indented by 7.
    if (st.column + w > kMaxColumn) {
        fprintf(st.fp, "\n       ");
        st.column = 7;
    }
    fprintf(st.fp, " [");
    if (showShort)
        fprintf(st.fp, "-%c", opt->shortName);
    if (opt->longName)
        fprintf(st.fp, "%s%s%s", showShort ? "|" : "", oneDash ? "-" : "--", opt->longName);
    if (argText) {
        if (!startsSeparated(argText))
            fprintf(st.fp, "=");
        fprintf(st.fp, "%s", argText);
    }
    fprintf(st.fp, "]");
    st.column += static_cast<unsigned>(w) + 1;
}

void writeTableUsage(UsageState &st, const nurkOptionEntry *table, const char *domain) {
    for (const nurkOptionEntry *opt = table; !nurkIsTableEnd(opt); opt++) {
        unsigned int kind = nurkKind(opt);
        if (opt->argInfo == NURK_ARG_INTL_DOMAIN) {
            // Takes effect from this row on, unlike tableDomain, which looks through the whole
            // table. domain is a parameter, so the including table keeps its own after the
            // recursion.
            domain = static_cast<const char *>(opt->arg);
        } else if (kind == NURK_ARG_INCLUDE_TABLE) {
            auto *sub = static_cast<const nurkOptionEntry *>(opt->arg);
            if (!sub)
                continue;
            bool seen = false;
            // A table reached by several paths is written once, and tables that include each other
            // do not recurse forever while they are on the list.
            for (const nurkOptionEntry *t : st.done)
                seen = seen || t == sub;
            if (seen)
                continue;
            // Once the list is full, further tables are still written but no longer remembered.
            if (st.done.size() < kDoneListSize)
                st.done.push_back(sub);
            writeTableUsage(st, sub, domain);
        } else if ((opt->longName || opt->shortName) && !isHidden(opt)) {
            writeItemUsage(st, opt, domain);
        }
    }
}

// Gathers the letters for one group such as "[-abc]". Only options without an argument qualify,
// since an argument could not be shown inside the group.
void collectShortNames(const nurkOptionEntry *table, std::string &out) {
    for (const nurkOptionEntry *opt = table; !nurkIsTableEnd(opt); opt++) {
        if (nurkKind(opt) == NURK_ARG_INCLUDE_TABLE) {
            if (opt->arg)
                collectShortNames(static_cast<const nurkOptionEntry *>(opt->arg), out);
            continue;
        }
        if (nurkKind(opt) != NURK_ARG_NONE || isHidden(opt) || !shortShown(opt))
            continue;
        // A letter used in several tables appears once, at its first position.
        if (out.find(static_cast<char>(opt->shortName)) == std::string::npos)
            out += static_cast<char>(opt->shortName);
    }
}

} // namespace

void nurkWriteHelp(nurkContext con, FILE *fp, int) {
    if (!con || !fp)
        return;
    nurkPrintf(fp, "%s", nurkText("Usage:"));
    if (!(con->flags & NURK_CONTEXT_KEEP_FIRST)) {
        const char *name = programName(con);
        fprintf(fp, " %s", name ? name : "");
    }
    nurkPrintf(fp, " %s\n", con->otherHelp ? con->otherHelp : nurkText("[OPTION...]"));
    if (!con->options)
        return;
    // Measured over the whole tree before the first row is printed, because one width serves every
    // table.
    size_t width = maxLeftWidth(con->options, nullptr);
    writeTableHelp(con, fp, con->options, width, nullptr);
}

void nurkWriteUsage(nurkContext con, FILE *fp, int) {
    if (!con || !fp)
        return;
    UsageState st{fp, 0, {}};
    st.column = writeUsageHead(con, fp);
    if (con->options) {
        // The top table is listed first, so an include row that leads back to it is skipped.
        st.done.push_back(con->options);
        std::string shorts;
        collectShortNames(con->options, shorts);
        if (!shorts.empty()) {
            fprintf(fp, " [-%s]", shorts.c_str());
            // The 4 are " [-" and "]"; the letters "ab" move the column on by 6.
            st.column += static_cast<unsigned>(shorts.size()) + 4;
        }
        writeTableUsage(st, con->options, nullptr);
    }
    const char *domain = nullptr;
    // Definitions are written here whether or not the tables include nurkAliasOptions, whose own
    // row list is empty. The domain set by a row among the aliases stays in force for the execs.
    for (const std::vector<nurkItem> *items : {&con->aliases, &con->execs}) {
        for (const nurkItem &item : *items) {
            if (item.option.argInfo == NURK_ARG_INTL_DOMAIN) {
                domain = static_cast<const char *>(item.option.arg);
                continue;
            }
            if (!isHidden(&item.option))
                writeItemUsage(st, &item.option, domain);
        }
    }
    if (con->otherHelp) {
        // The 1 is the blank before the text. The text goes out in one piece, on a new line if it
        // would pass the last column.
        st.column += static_cast<unsigned>(strlen(con->otherHelp)) + 1;
        if (st.column > kMaxColumn)
            fprintf(fp, "\n       ");
        fprintf(fp, " %s", con->otherHelp);
    }
    fprintf(fp, "\n");
}
