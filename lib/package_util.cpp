// Byte order, full reads and messages for the package readers.
#include "lib/package_internal.h"

#include <cstdio>
#include <vector>

#include "core/zolmem.h"

namespace zolpkg {

// Moves raw bytes and message text for the readers. readFull gathers partial reads until the count
// is met, and an error after some bytes yields those bytes, so a caller must compare the result
// with what it asked for. The get and put pairs convert big-endian fields byte by byte, which
// works at any alignment and on any host order. The message helpers build on format.
ssize_t readFull(FD_t fd, void *buf, size_t count) {
    auto *p = static_cast<unsigned char *>(buf);
    size_t done = 0;
    while (done < count) {
        ssize_t n = timedRead(fd, p + done, count - done);
        if (n < 0)
            return done ? static_cast<ssize_t>(done) : -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The bytes 00 00 01 02 give 258.
uint32_t get32(const void *p) {
    auto *b = static_cast<const unsigned char *>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

uint16_t get16(const void *p) {
    auto *b = static_cast<const unsigned char *>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

void put32(void *p, uint32_t v) {
    auto *b = static_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(v >> 24);
    b[1] = static_cast<unsigned char>(v >> 16);
    b[2] = static_cast<unsigned char>(v >> 8);
    b[3] = static_cast<unsigned char>(v);
}

void put16(void *p, uint16_t v) {
    auto *b = static_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(v >> 8);
    b[1] = static_cast<unsigned char>(v);
}

std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The measuring call uses up ap, so the second vsnprintf needs its own copy.
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // One byte more than n holds the terminator, which assign then leaves out. An empty or
        // failed result skips this and gives an empty string.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        vsnprintf(buf.data(), buf.size(), fmt, ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

std::string recordText(const char *fmt, int pos, const headerEntryInfo_s &e) {
    return format(fmt, pos, e.tag, static_cast<int>(e.type), e.offset, static_cast<int>(e.count));
}

std::string recordText(const char *fmt, const headerEntryInfo_s &e) {
    return format(fmt, e.tag, static_cast<int>(e.type), e.offset, static_cast<int>(e.count));
}

// The copy is made with zolStrdup and belongs to the caller.
void giveMessage(char **msg, const std::string &text) {
    if (msg != nullptr)
        *msg = zolStrdup(text.c_str());
}

} // namespace zolpkg
