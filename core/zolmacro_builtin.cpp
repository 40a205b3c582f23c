// The builtins that turn the expanded text after ":" into a result.
#include <cstdlib>
#include <cstring>

#include "core/zollog.h"
#include "core/zolmacro_internal.h"
#include "core/zolrc.h"

namespace {

bool allDigits(const std::string &s) {
    for (char c : s)
        if (!zolmacro::isDigit(c))
            return false;
    return true;
}

bool verboseLogging() {
    uint32_t mask = zollogSetMask(0);
    return mask >= ZOLLOG_MASK(ZOLLOG_INFO);
}

std::string after(const std::string &s, char c, bool wholeWhenMissing) {
    size_t p = s.rfind(c);
    if (p == std::string::npos)
        return wholeWhenMissing ? s : std::string();
    return s.substr(p + 1);
}

using Fn = std::string (*)(const std::string &arg, bool negate);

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

std::string zolMacroRunTextBuiltin(const char *name, const std::string &arg, bool negate) {
    for (const auto &b : kBuiltins)
        if (strcmp(b.name, name) == 0)
            return b.fn(arg, negate);
    return std::string();
}
