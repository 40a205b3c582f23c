/*
 * Compares strings without regard to ASCII case, copies and trims text in the caller's buffers,
 * and builds growing or formatted strings on the heap. The append helpers measure first and
 * reallocate once, so a pointer kept to the old text may dangle afterwards. zolAsprintf only
 * gathers its arguments; sizing and cleanup happen in zolVasprintf.
 */
#include "core/zolstring.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/zolmem.h"

namespace {
inline int foldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
// Bytes from 0x80 up count as negative, so the sign of a comparison is the same whether plain char
// is signed or not: 0xE9 against 'a' gives -23 - 97 = -120.
inline int asSigned8(int c) { return static_cast<signed char>(static_cast<unsigned char>(c)); }
} // namespace

int zolStrNCaseCmp(const char *a, const char *b, size_t n) {
    if (a == b || n == 0)
        return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    int c1, c2;
    do {
        c1 = foldAscii(*p++);
        c2 = foldAscii(*q++);
        // Only a needs a NUL test: if b ends first, the bytes differ and the loop stops.
        if (--n == 0 || c1 == '\0')
            break;
    } while (c1 == c2);
    return asSigned8(c1) - asSigned8(c2);
}

// No string is as long as SIZE_MAX: the bound never ends the comparison.
int zolStrCaseCmp(const char *a, const char *b) { return zolStrNCaseCmp(a, b, SIZE_MAX); }

// Returns the full length of src, so a result >= size tells the caller of truncation: "hello" into
// size 4 stores "hel" and returns 5. Size 0 writes nothing.
size_t zolStrCopyBounded(char *dest, const char *src, size_t size) {
    size_t len = strlen(src);
    if (size > 0) {
        size_t n = len < size - 1 ? len : size - 1;
        memcpy(dest, src, n);
        dest[n] = '\0';
    }
    return len;
}

char *zolStripTrailingChar(char *s, char c) {
    size_t len = strlen(s);
    while (len > 0 && s[len - 1] == c)
        s[--len] = '\0';
    return s;
}

char *zolStrAppend(char **dest, const char *s) {
    if (!dest)
        return s ? zolStrdup(s) : nullptr;
    if (!s)
        return *dest;
    size_t have = *dest ? strlen(*dest) : 0;
    size_t add = strlen(s);
    char *n = static_cast<char *>(zolRealloc(*dest, have + add + 1));
    memcpy(n + have, s, add + 1);
    *dest = n;
    return n;
}

char *zolStrAppendMany(char **dest, const char *s, ...) {
    char *cur = dest ? *dest : nullptr;
    if (!s)
        return cur;
    // The texts are read twice, for measuring and for copying, so they are collected first.
    std::vector<const char *> parts{s};
    va_list ap;
    va_start(ap, s);
    while (const char *p = va_arg(ap, const char *))
        parts.push_back(p);
    va_end(ap);
    size_t have = cur ? strlen(cur) : 0;
    size_t total = have;
    for (const char *p : parts)
        total += strlen(p);
    char *n = static_cast<char *>(zolRealloc(cur, total + 1));
    char *t = n + have;
    for (const char *p : parts) {
        size_t l = strlen(p);
        memcpy(t, p, l);
        t += l;
    }
    *t = '\0';
    if (dest)
        *dest = n;
    return n;
}

int zolVasprintf(char **strp, const char *fmt, va_list ap) {
    if (!strp)
        return -1;
    int savedErrno = errno;
    // The first vsnprintf uses up ap, so the second pass needs its own copy, ended on both paths.
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    if (n < 0) {
        va_end(ap2);
        *strp = nullptr;
        return n;
    }
    char *buf = static_cast<char *>(zolMalloc(static_cast<size_t>(n) + 1));
    errno = savedErrno;
    int m = vsnprintf(buf, static_cast<size_t>(n) + 1, fmt, ap2);
    va_end(ap2);
    if (m < 0) {
        zolFree(buf);
        *strp = nullptr;
        return m;
    }
    *strp = buf;
    return m;
}

int zolAsprintf(char **strp, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = zolVasprintf(strp, fmt, ap);
    va_end(ap);
    return n;
}
