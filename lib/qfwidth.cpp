// Rebuilding a printf conversion from a checked width text.
#include "lib/qfwidth.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The parsed form of a width text; the defaults describe a bare "%". hasPrecision is kept apart
// from the number because "." with no digits still counts as a precision, of 0.
struct WidthSpec {
    bool minus = false, plus = false, space = false, alt = false, zero = false;
    bool hasWidth = false, hasPrecision = false;
    uint32_t width = 0, precision = 0;
};

// Reads digits from i onward and leaves i on the first character that is not one; with no digit
// there it returns 0 and i stays put.
uint32_t readNumber(std::string_view w, size_t &i) {
    uint64_t v = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') {
        // Once v is above the limit, further digits are skipped over but not added, so a long run
        // cannot overflow. "99999" stops growing at 9999 and comes back as 4096.
        if (v <= QF_WIDTH_MAX)
            v = v * 10 + (uint64_t)(w[i] - '0');
        i++;
    }
    return v > QF_WIDTH_MAX ? QF_WIDTH_MAX : (uint32_t)v;
}

// Parses a width text without its "%"; false when it is not of the form
// [-+ #0]*[0-9]*(\.[0-9]*)?.
bool parseWidth(std::string_view w, WidthSpec &spec) {
    size_t i = 0;
    for (; i < w.size(); i++) {
        char c = w[i];
        if (c == '-')
            spec.minus = true;
        else if (c == '+')
            spec.plus = true;
        else if (c == ' ')
            spec.space = true;
        else if (c == '#')
            spec.alt = true;
        else if (c == '0')
            spec.zero = true;
        else
            break;
    }
    // Leading zeros were taken by the flag loop, so a width starts at 1 to 9: "010" gives the zero
    // flag and width 10.
    if (i < w.size() && w[i] >= '1' && w[i] <= '9') {
        spec.hasWidth = true;
        spec.width = readNumber(w, i);
    }
    if (i < w.size() && w[i] == '.') {
        i++;
        spec.hasPrecision = true;
        spec.precision = readNumber(w, i);
    }
    // Characters left over, as in "10x", make the whole text invalid.
    return i == w.size();
}

WidthSpec specOf(const char *width) {
    WidthSpec spec;
    std::string_view w = width ? width : "";
    if (!w.empty() && w[0] == '%')
        w.remove_prefix(1);
    // parseWidth fills spec as it goes, so a failed parse may leave flags or a width behind; they
    // are wiped here.
    if (!parseWidth(w, spec))
        spec = WidthSpec();
    return spec;
}

// "%" + the flags the conversion defines + width + precision + conv.
std::string buildFormat(const WidthSpec &s, std::string_view conv, bool numeric, bool altOk) {
    std::string f = "%";
    if (s.minus)
        f += '-';
    // printf defines "-" for strings as well, but the other flags are left to the number
    // conversions.
    if (numeric) {
        if (s.plus)
            f += '+';
        if (s.space)
            f += ' ';
        if (s.alt && altOk)
            f += '#';
        if (s.zero)
            f += '0';
    }
    if (s.hasWidth)
        f += std::to_string(s.width);
    if (s.hasPrecision)
        f += "." + std::to_string(s.precision);
    f += conv;
    return f;
}

template <typename T>
std::string run(const std::string &fmt, T value) {
    // fmt was built above from checked parts only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = snprintf(nullptr, 0, fmt.c_str(), value);
    // Covers both a printf error and an empty result.
    if (n <= 0)
        return std::string();
    // snprintf needs room for the terminating null, which the returned string leaves out.
    std::vector<char> buf((size_t)n + 1);
    snprintf(buf.data(), buf.size(), fmt.c_str(), value);
#pragma GCC diagnostic pop
    return std::string(buf.data(), (size_t)n);
}

} // namespace

bool qfWidthValid(std::string_view width) {
    WidthSpec spec;
    return parseWidth(width, spec);
}

namespace {

// "%" alone (or nothing): the value as it is, without going through printf.
bool noWidth(const char *width) { return !width || !width[0] || (width[0] == '%' && !width[1]); }

} // namespace

std::string qfPrintString(const char *width, const char *value) {
    if (noWidth(width))
        return value ? value : "";
    WidthSpec spec = specOf(width);
    return run(buildFormat(spec, "s", false, false), value ? value : "");
}

std::string qfPrintNumber(const char *width, const char *conv, uint64_t value) {
    // std::to_string writes decimal, so octal and hex values go through printf even without a
    // width.
    if (noWidth(width) && strcmp(conv, "llu") == 0)
        return std::to_string(value);
    WidthSpec spec = specOf(width);
    std::string_view c = conv;
    bool altOk = c == "llo" || c == "llx";
    std::string fmt = buildFormat(spec, c, true, altOk);
    // The argument's type must match the conversion, or the printf call is undefined. For "u" the
    // value is cut to unsigned: with 32 bits, 4294967297 prints as 1.
    if (c == "u")
        return run(fmt, (unsigned)value);
    return run(fmt, (unsigned long long)value);
}
