// Field widths of query formats ("%-20{NAME}"): the text between "%" and
// "{" becomes the flags, width and precision of a printf conversion. It is
// user text, so it is checked and rebuilt before it reaches printf.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Widths and precisions above this are cut to it: a format must not make
// one value take gigabytes.
inline constexpr uint32_t QF_WIDTH_MAX = 4096;

// True when the text (without its "%") matches [-+ #0]*[0-9]*(\.[0-9]*)?.
bool qfWidthValid(std::string_view width);

// The value printed with a width text that begins with "%" (as handed to
// the output formats; "%" alone means no width). An invalid width text is
// ignored rather than trusted. Flags that a conversion does not define are
// dropped.
std::string qfPrintString(const char *width, const char *value);
// conv is one of "llu", "llo", "llx" or "u".
std::string qfPrintNumber(const char *width, const char *conv, uint64_t value);
