// The builtins that turn the expanded text after ":" into a result.
#include <cstdlib>
#include <cstring>

#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "core/zolmacro_internal.h"
#include "core/zolrc.h"
#include "core/zolurl.h"

namespace {

// An empty string passes, since the loop finds nothing to reject: the "S" builtin turns empty text
// into "%SOURCE", just as "12" becomes "%SOURCE12".
bool allDigits(const std::string &s) {
    for (char c : s)
        if (!zolmacro::isDigit(c))
            return false;
    return true;
}

bool verboseLogging() {
    // The masks are compared as numbers, not bit by bit, so a mask numerically above the INFO one
    // counts as verbose even with the INFO bit clear.
    uint32_t mask = zollogSetMask(0);
    return mask >= ZOLLOG_MASK(ZOLLOG_INFO);
}

std::string after(const std::string &s, char c, bool wholeWhenMissing) {
    size_t p = s.rfind(c);
    // The split is at the last match: "a.tar.gz" has the suffix "gz", and "dir/" has an empty
    // basename because nothing follows the slash.
    if (p == std::string::npos)
        return wholeWhenMissing ? s : std::string();
    return s.substr(p + 1);
}

// The command that writes the file named by the first word of the text
// uncompressed to standard output; the decompressors are macros too.
std::string uncompress(const std::string &text) {
    // Only the first word counts; what follows it is dropped. Blanks are space and tab, so a line
    // end would stay in the word.
    size_t b = 0;
    while (b < text.size() && zolmacro::isBlank(text[b]))
        b++;
    size_t e = b;
    while (e < text.size() && !zolmacro::isBlank(text[e]))
        e++;
    std::string word = text.substr(b, e - b);
    zolCompressedMagic kind = COMPRESSED_NOT;
    // A failed check falls back to plain output through "%__cat", whatever the call left in kind.
    if (zolFileIsCompressed(word.c_str(), &kind) != 0)
        kind = COMPRESSED_NOT;
    switch (kind) {
    case COMPRESSED_OTHER:
        return "%__gzip -dc " + word;
    case COMPRESSED_BZIP2:
        return "%__bzip2 -dc " + word;
    case COMPRESSED_ZIP:
        return "%__unzip " + word;
    case COMPRESSED_LZMA:
    case COMPRESSED_XZ:
        return "%__xz -dc " + word;
    default:
        return "%__cat " + word;
    }
}

std::string url2path(const std::string &text) {
    const char *path = nullptr;
    urlPath(text.c_str(), &path);
    return (path && *path) ? std::string(path) : std::string("/");
}

using Fn = std::string (*)(const std::string &arg, bool negate);

// Both lookups below walk this table, so one new row makes a builtin known and runnable. The
// lambdas capture nothing, which lets them be stored as plain function pointers.
const struct {
    const char *name;
    Fn fn;
} kBuiltins[] = {
    {"basename", [](const std::string &a, bool) { return after(a, '/', true); }},
    {"suffix", [](const std::string &a, bool) { return after(a, '.', false); }},
    {"expand", [](const std::string &a, bool) { return a; }},
    {"verbose",
     [](const std::string &a, bool negate) {
         return verboseLogging() != negate ? a : std::string();
     }},
    {"uncompress", [](const std::string &a, bool) { return uncompress(a); }},
    {"url2path", [](const std::string &a, bool) { return url2path(a); }},
    {"u2p", [](const std::string &a, bool) { return url2path(a); }},
    {"getenv",
     [](const std::string &a, bool) {
         const char *v = getenv(a.c_str());
         return std::string(v ? v : "");
     }},
    {"getconfdir", [](const std::string &, bool) { return std::string(zolConfigDir()); }},
    {"S",
     [](const std::string &a, bool) { return allDigits(a) ? "%SOURCE" + a : a; }},
    {"P",
     [](const std::string &a, bool) { return allDigits(a) ? "%PATCH" + a : a; }},
    {"F", [](const std::string &a, bool) { return "file" + a + ".file"; }},
};

} // namespace

bool zolMacroTextBuiltin(const char *name) {
    for (const auto &b : kBuiltins)
        if (strcmp(b.name, name) == 0)
            return true;
    return false;
}

// An unknown name gives an empty string, which a known builtin can also return, so only
// zolMacroTextBuiltin tells the two apart.
std::string zolMacroRunTextBuiltin(const char *name, const std::string &arg, bool negate) {
    for (const auto &b : kBuiltins)
        if (strcmp(b.name, name) == 0)
            return b.fn(arg, negate);
    return std::string();
}
