// Decoding of the numeric and hexadecimal query operands (--querybynumber,
// --tid, --pkgid, --hdrid, --fileid).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A record number or transaction id: the whole operand must be a number
// (decimal, octal with 0, hexadecimal with 0x) from 0 to 0xfffffffe. A
// sign, trailing characters or a value beyond 32 bits is refused: a value
// that wrapped would name another record. True with *value set.
bool zolqvParseNumber(const char *arg, uint32_t *value);

// The number of leading hexadecimal digits of arg.
size_t zolqvLeadingHexDigits(const char *arg);

// The first ndigits hexadecimal digits of arg (an even count) as bytes,
// high digit first.
std::vector<uint8_t> zolqvHexBytes(const char *arg, size_t ndigits);
