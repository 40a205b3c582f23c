// String comparison and concatenation helpers.
#pragma once

#include <cstdarg>
#include <cstddef>

int zolStrCaseCmp(const char *a, const char *b);
int zolStrNCaseCmp(const char *a, const char *b, size_t n);
size_t zolStrCopyBounded(char *dest, const char *src, size_t size);
char *zolStripTrailingChar(char *s, char c);
char *zolStrAppend(char **dest, const char *s);
// Appends every text up to a NULL argument, with one reallocation.
char *zolStrAppendMany(char **dest, const char *s, ...) __attribute__((sentinel));
int zolAsprintf(char **strp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a buffer allocated with zolMalloc, sized by a first pass;
// the second pass sees the errno the caller had, so "%m" names it. The
// length, or negative with *strp NULL when the format fails.
int zolVasprintf(char **strp, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
