/*
 * Turns operand text into numbers and bytes, keeping no state between calls. The hex conversion
 * does not test its digits, so its count must not exceed what the digit counter found.
 */
#include "cli/query_args.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "core/zolhex.h"

namespace {

// The largest valid number: 0xffffffff means "no record" to the database.
constexpr unsigned long long MAX_RECORD = 0xfffffffeULL;

} // namespace

bool zolqvParseNumber(const char *arg, uint32_t *value) {
    // The digit test comes first because strtoull accepts a minus sign: "-18446744073709551615"
    // would come back as 1.
    if (!arg || !isdigit(static_cast<unsigned char>(arg[0])))
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(arg, &end, 0);
    if (errno != 0 || end == arg || *end != '\0' || v > MAX_RECORD)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

size_t zolqvLeadingHexDigits(const char *arg) {
    size_t n = 0;
    while (arg && zolHexDigit(arg[n]) >= 0)
        n++;
    return n;
}

std::vector<uint8_t> zolqvHexBytes(const char *arg, size_t ndigits) {
    std::vector<uint8_t> out;
    out.reserve(ndigits / 2);
    for (size_t i = 0; i + 2 <= ndigits; i += 2)
        out.push_back(static_cast<uint8_t>((zolHexDigit(arg[i]) << 4) | zolHexDigit(arg[i + 1])));
    return out;
}
