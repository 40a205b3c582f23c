// Helpers shared by the lead, signature-header and package readers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/zolio.h"
#include "core/zolpgp.h"

namespace zolpkg {

// Reads until count bytes arrived, the end of the file or an error: a
// pipe or a URL stream may hand out less than asked without being at its
// end. The bytes read, or -1 when an error came before any byte.
ssize_t readFull(FD_t fd, void *buf, size_t count);

uint32_t get32(const void *p);
uint16_t get16(const void *p);
void put32(void *p, uint32_t v);
void put16(void *p, uint16_t v);

// printf into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Hands a message to an optional out pointer as a zolStrdup copy.
void giveMessage(char **msg, const std::string &text);

// Parses one signature packet into dig; logs "skipping WHAT with
// unverifiable V%u signature" and gives false when it does not parse or
// is neither version 3 nor 4.
bool parseSignature(const uint8_t *pkt, size_t len, pgpDig dig, const char *what);

} // namespace zolpkg
