/*
 * Builds a NUL-terminated text in one heap block that grows as pieces are appended. The free count
 * includes the byte taken by the NUL, so it stays at least 1. Appending, clearing and stripping
 * move the tail and the free count together. A pointer from stringBufGet may go stale at the next
 * append, since growth can move the block.
 */
#include "core/stringbuf.h"

#include <cstring>

#include "core/zolmem.h"

namespace {
constexpr int32_t kStep = 1024;

bool isTrailingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

StringBuf stringBufNew() {
    StringBuf sb = static_cast<StringBuf>(zolMalloc(sizeof(StringBufRec)));
    sb->buf = static_cast<char *>(zolCalloc(kStep, 1));
    sb->allocated = kStep;
    sb->free = kStep;
    sb->tail = sb->buf;
    return sb;
}

StringBuf stringBufFree(StringBuf sb) {
    if (sb) {
        zolFree(sb->buf);
        zolFree(sb);
    }
    return nullptr;
}

void stringBufClear(StringBuf sb) {
    sb->tail = sb->buf;
    sb->free = sb->allocated;
    sb->buf[0] = '\0';
}

const char *stringBufGet(const StringBufRec *sb) { return sb->buf; }

void stringBufAppend(StringBuf sb, const char *s, int nl) {
    int64_t n = static_cast<int64_t>(strlen(s));
    int64_t f = nl ? 1 : 0;
    // Equality must grow too, to leave room for the NUL: with 1024 free, 1023 characters fit, but
    // 1024 double the block to 2048.
    if (n + f >= sb->free) {
        // Grow in whole steps, doubling, so long texts are not quadratic.
        int64_t used = sb->allocated - sb->free;
        int64_t alloc = sb->allocated;
        while (n + f >= alloc - used)
            alloc = alloc < (1 << 20) ? alloc * 2 : alloc + (1 << 20);
        if (alloc > INT32_MAX - kStep)
            zolMemFailure(static_cast<size_t>(alloc));
        sb->buf = static_cast<char *>(zolRealloc(sb->buf, static_cast<size_t>(alloc)));
        sb->allocated = static_cast<int32_t>(alloc);
        sb->free = static_cast<int32_t>(alloc - used);
        // The block may have moved, so the tail is rebuilt from its offset.
        sb->tail = sb->buf + used;
    }
    memcpy(sb->tail, s, static_cast<size_t>(n) + 1);
    sb->tail += n;
    sb->free -= static_cast<int32_t>(n);
    if (nl) {
        sb->tail[0] = '\n';
        sb->tail[1] = '\0';
        sb->tail++;
        sb->free--;
    }
}

void stringBufStripTrailingSpace(StringBuf sb) {
    while (sb->tail > sb->buf && isTrailingSpace(sb->tail[-1])) {
        sb->tail--;
        sb->free++;
    }
    *sb->tail = '\0';
}
