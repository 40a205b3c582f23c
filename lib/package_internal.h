// Helpers shared by the lead, signature-header and package readers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/zolio.h"
#include "core/zolpgp.h"
#include "core/zolmem.h"
#include "lib/header.h"

namespace zolpkg {

// Reads until count bytes arrived, the end of the file or an error: a
// pipe or a URL stream may hand out less than asked without being at its
// end. The bytes read, or -1 when an error came before any byte.
ssize_t readFull(FD_t fd, void *buf, size_t count);

uint32_t get32(const void *p);
uint16_t get16(const void *p);
void put32(void *p, uint32_t v);
void put16(void *p, uint16_t v);

// Owns a block of the allocation wrappers.
struct FreeDeleter {
    void operator()(void *p) const { zolFree(p); }
};
template <class T> using Owned = std::unique_ptr<T, FreeDeleter>;

// The bytes between the header magic and the main header must be a
// multiple of this; signature headers are padded up to it.
inline constexpr size_t HEADER_ALIGN = 8;
inline constexpr size_t RECORD_SIZE = 16;       // one index record
inline constexpr uint32_t REGION_TRAILER_COUNT = 16; // count of region records

// A record in a message: fmt takes the position (when withPos), then the
// tag, type, offset and count.
std::string recordText(const char *fmt, int pos, const headerEntryInfo_s &e);
std::string recordText(const char *fmt, const headerEntryInfo_s &e);

// printf into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Hands a message to an optional out pointer as a zolStrdup copy.
void giveMessage(char **msg, const std::string &text);

// Parses one signature packet into dig; logs "skipping WHAT with
// unverifiable V%u signature" and gives false when it does not parse or
// is neither version 3 nor 4.
bool parseSignature(const uint8_t *pkt, size_t len, pgpDig dig, const char *what);

} // namespace zolpkg
