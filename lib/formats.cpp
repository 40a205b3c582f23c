// The output formats of query formats and zoltdFormat: each renders the
// current element of a tag-data container as text.
#include <cstring>
#include <ctime>
#include <string>

#include "core/zolintl.h"
#include "core/zolmem.h"
#include "core/base64.h"
#include "core/zolmanifest.h"
#include "core/zolpgp.h"
#include "lib/formats_internal.h"
#include "lib/hdrformat.h"
#include "lib/qfwidth.h"

namespace {

// Turns the current element of a tag-data container into newly allocated text that the receiver
// frees. A formatter checks the element's class or type where it matters and answers a mismatch
// with a message in parentheses instead of an error. The headerFormats table ties names and
// numbers to these functions, and the look-ups at the end search it. zoltdFormat runs one format
// by number, and xmlFormat goes back through the same table to render its inner value.
bool isNumeric(zoltd td) { return zoltdClass(td) == ZOLTAG_CLASS_NUMERIC; }

char *notANumber() { return qfStrdup(_("(not a number)")); }

// The letters (or words) of the bits set in v, in table order.
struct BitName {
    uint64_t bit;
    const char *name;
};

// Any overlap between v and an entry's bits adds its name, so the output follows the table and not
// the bit values: flags 0x11 through the fflags table give "cn".
template <size_t N>
std::string bitLetters(uint64_t v, const BitName (&names)[N]) {
    std::string s;
    for (const BitName &b : names)
        if (v & b.bit)
            s += b.name;
    return s;
}

char *stringFormat(zoltd td, const char *width) {
    switch (zoltdClass(td)) {
    case ZOLTAG_CLASS_NUMERIC:
        return qfStrdup(qfPrintNumber(width, "llu", zoltdGetNumber(td)));
    case ZOLTAG_CLASS_STRING:
        return qfStrdup(qfPrintString(width, zoltdGetString(td)));
    case ZOLTAG_CLASS_BINARY: {
        char *hex = pgpHexStr(static_cast<const uint8_t *>(td->data), td->count);
        std::string s = qfPrintString(width, hex);
        zolFree(hex);
        return qfStrdup(s);
    }
    default:
        return qfStrdup("(unknown type)");
    }
}

char *base64Format(zoltd td, const char *width) {
    if (zoltdType(td) != ZOLTYPE_BIN)
        return qfStrdup(_("(not a blob)"));
    char *enc = b64Encode(td->data, td->count, -1);
    std::string s = qfPrintString(width, enc ? enc : "");
    zolFree(enc);
    return qfStrdup(s);
}

const char *depflagsText(uint64_t v) {
    static const char *const texts[] = {"", "<", ">", "<>", "=", "<=", ">=", "<>="};
    // Bits 2, 4 and 8 are packed into an index from 0 to 7 and other bits are dropped: flags 0xa
    // (2 and 8) give 1 + 4 = 5, which is "<=".
    unsigned i = ((v & 2) ? 1 : 0) | ((v & 4) ? 2 : 0) | ((v & 8) ? 4 : 0);
    return texts[i];
}

char *depflagsFormat(zoltd td, const char *width) {
    if (!isNumeric(td))
        return notANumber();
    return qfStrdup(qfPrintString(width, depflagsText(zoltdGetNumber(td))));
}

// Joins the matching words with commas in table order and ignores the width: 0x600 gives
// "pre,post". With no known bit set the result is "manual".
char *deptypeFormat(zoltd td, const char *) {
    if (!isNumeric(td))
        return notANumber();
    static const BitName words[] = {
        {0x200, "pre"},       {0x400, "post"},    {0x800, "preun"},  {0x1000, "postun"},
        {0x2000, "verify"},   {0x100, "interp"},  {0x1000000, "zollib"},
        {0x4000 | 0x8000, "auto"}, {0x40, "prereq"},
    };
    uint64_t v = zoltdGetNumber(td);
    std::string s;
    for (const BitName &w : words) {
        if (!(v & w.bit))
            continue;
        if (!s.empty())
            s += ',';
        s += w.name;
    }
    return qfStrdup(s.empty() ? "manual" : s);
}

char *fflagsFormat(zoltd td, const char *width) {
    if (!isNumeric(td))
        return notANumber();
    static const BitName letters[] = {{2, "d"},    {1, "c"},    {0x20, "s"},  {8, "m"},
                                      {0x10, "n"}, {0x40, "g"}, {0x80, "l"}, {0x100, "r"}};
    return qfStrdup(qfPrintString(width, bitLetters(zoltdGetNumber(td), letters).c_str()));
}

char *permsFormat(zoltd td, const char *width) {
    if (!isNumeric(td))
        return notANumber();
    char *mode = zolFileModeString((uint16_t)zoltdGetNumber(td));
    std::string s = qfPrintString(width, mode);
    zolFree(mode);
    return qfStrdup(s);
}

char *triggertypeFormat(zoltd td, const char *) {
    if (!isNumeric(td))
        return notANumber();
    return qfStrdup(qfTriggerTypeText(zoltdGetNumber(td)));
}

// Quotes are left alone, which is enough because xmlFormat puts the result between tags and never
// in an attribute. A null s gives an empty string.
std::string xmlEscape(const char *s) {
    std::string out;
    for (; s && *s; s++) {
        switch (*s) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += *s;
        }
    }
    return out;
}

char *xmlFormat(zoltd td, const char *) {
    const char *elem;
    int inner;
    switch (zoltdClass(td)) {
    case ZOLTAG_CLASS_STRING: elem = "string"; inner = 0; break;
    case ZOLTAG_CLASS_BINARY: elem = "base64"; inner = 2; break;
    case ZOLTAG_CLASS_NUMERIC: elem = "integer"; inner = 0; break;
    default: return qfStrdup(_("(invalid xml type)"));
    }
    // inner is 0 or 2 here and both numbers are in headerFormats, so the look-up cannot return
    // null.
    char *value = headerFormatByNumber(inner)(td, "%");
    std::string out = "\t<";
    out += elem;
    if (!*value) {
        out += "/>";
    } else {
        out += ">" + xmlEscape(value) + "</" + elem + ">";
    }
    zolFree(value);
    return qfStrdup(out);
}

char *octalFormat(zoltd td, const char *width) {
    if (!isNumeric(td))
        return notANumber();
    return qfStrdup(qfPrintNumber(width, "llo", zoltdGetNumber(td)));
}

char *hexFormat(zoltd td, const char *width) {
    if (!isNumeric(td))
        return notANumber();
    return qfStrdup(qfPrintNumber(width, "llx", zoltdGetNumber(td)));
}

char *timeFormat(zoltd td, const char *width, const char *strftimeFormat) {
    if (!isNumeric(td))
        return notANumber();
    // The cast keeps the low 32 bits as an unsigned count of seconds, so with a 64-bit time_t
    // 0xffffffff is a date in 2106 and not one before 1970.
    time_t when = (time_t)(uint32_t)zoltdGetNumber(td);
    char buf[49] = "";
    struct tm tm;
    // strftime returns 0 when the text and its terminator do not fit and leaves the buffer
    // undefined, so it is emptied by hand. If localtime_r fails, buf is still the empty string it
    // started as.
    if (localtime_r(&when, &tm) && strftime(buf, sizeof(buf), strftimeFormat, &tm) == 0)
        buf[0] = '\0';
    return qfStrdup(qfPrintString(width, buf));
}

char *dateFormat(zoltd td, const char *width) { return timeFormat(td, width, _("%c")); }
char *dayFormat(zoltd td, const char *width) { return timeFormat(td, width, _("%a %b %d %Y")); }

// Quotes a string as one shell word; numbers need no quotes and get none. The width is applied
// before quoting, so padding ends up inside the quotes and the quote characters do not count
// towards it.
char *shescapeFormat(zoltd td, const char *width) {
    if (isNumeric(td))
        return qfStrdup(qfPrintNumber(width, "llu", zoltdGetNumber(td)));
    const char *s = zoltdGetString(td);
    if (!s)
        return qfStrdup(_("(invalid type)"));
    std::string printed = qfPrintString(width, s);
    std::string out = "'";
    for (char c : printed) {
        // A single quote cannot be escaped inside single quotes, so it closes them, adds an
        // escaped quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return qfStrdup(out);
}

char *arraysizeFormat(zoltd td, const char *width) {
    return qfStrdup(qfPrintNumber(width, "u", zoltdCount(td)));
}

char *fstateFormat(zoltd td, const char *width) {
    if (!isNumeric(td))
        return notANumber();
    const char *s;
    // The cast makes a state of -1 match 0xffffffff whether it arrived as 32 bits or sign-extended
    // to 64.
    switch ((uint32_t)zoltdGetNumber(td)) {
    case 0: s = _("normal"); break;
    case 1: s = _("replaced"); break;
    case 2: s = _("not installed"); break;
    case 3: s = _("net shared"); break;
    case 4: s = _("wrong color"); break;
    case 0xffffffffu: s = _("missing"); break;
    default: s = _("(unknown)"); break;
    }
    return qfStrdup(qfPrintString(width, s));
}

char *vflagsFormat(zoltd td, const char *width) {
    if (!isNumeric(td))
        return notANumber();
    static const BitName letters[] = {{1, "5"},    {2, "S"},    {4, "L"},    {0x20, "T"}, {0x80, "D"},
                                      {8, "U"},    {0x10, "G"}, {0x40, "M"}, {0x100, "P"}};
    return qfStrdup(qfPrintString(width, bitLetters(zoltdGetNumber(td), letters).c_str()));
}

} // namespace

char *qfStrdup(const std::string &s) {
    char *p = static_cast<char *>(zolMalloc(s.size() + 1));
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

const char *qfDepflagsText(uint64_t flags) { return depflagsText(flags); }

const char *qfTriggerTypeText(uint64_t flags) {
    // The first match wins, so the order of the tests decides when several bits are set: 0x30000
    // gives "in", not "un".
    if (flags & 0x2000000)
        return "prein";
    if (flags & 0x10000)
        return "in";
    if (flags & 0x20000)
        return "un";
    if (flags & 0x40000)
        return "postun";
    return "";
}

// Entry 0 has to stay "string", since headerFormatByNumber takes it without a search, and the -1
// entry has to stay last because it ends both search loops. Number 6 has two names, and both lead
// to permsFormat.
const headerFormatEntry headerFormats[] = {
    {0, "string", stringFormat},
    {1, "armor", armorFormat},
    {2, "base64", base64Format},
    {3, "pgpsig", pgpsigFormat},
    {4, "depflags", depflagsFormat},
    {15, "deptype", deptypeFormat},
    {5, "fflags", fflagsFormat},
    {6, "perms", permsFormat},
    {6, "permissions", permsFormat},
    {7, "triggertype", triggertypeFormat},
    {8, "xml", xmlFormat},
    {9, "octal", octalFormat},
    {10, "hex", hexFormat},
    {11, "date", dateFormat},
    {12, "day", dayFormat},
    {13, "shescape", shescapeFormat},
    {14, "arraysize", arraysizeFormat},
    {16, "fstate", fstateFormat},
    {17, "vflags", vflagsFormat},
    {-1, nullptr, nullptr},
};

headerFormatFunction headerFormatByName(const char *name) {
    if (!name)
        return nullptr;
    for (const headerFormatEntry *e = headerFormats; e->number != -1; e++)
        if (strcmp(e->name, name) == 0)
            return e->func;
    return nullptr;
}

headerFormatFunction headerFormatByNumber(int number) {
    if (number == 0)
        return headerFormats[0].func;
    for (const headerFormatEntry *e = headerFormats + 1; e->number != -1; e++)
        if (e->number == number)
            return e->func;
    return nullptr;
}

// On an unknown number this returns null and sets *errmsg, if errmsg is given; on success *errmsg
// is left as it was.
char *zoltdFormat(zoltd td, int fmt, char **errmsg) {
    headerFormatFunction f = headerFormatByNumber(fmt);
    if (!f) {
        if (errmsg)
            *errmsg = _("Unknown format");
        return nullptr;
    }
    return f(td, "%");
}
