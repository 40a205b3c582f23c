// Growable text buffer.
#pragma once

#include <cstdint>

struct StringBufRec {
    char *buf;
    char *tail;     // the terminating NUL of the text
    int32_t allocated;
    int32_t free;   // invariant: tail == buf + allocated - free
};
typedef StringBufRec *StringBuf;

StringBuf stringBufNew();
StringBuf stringBufFree(StringBuf sb);
void stringBufClear(StringBuf sb);
const char *stringBufGet(const StringBufRec *sb);
void stringBufAppend(StringBuf sb, const char *s, int nl);
void stringBufStripTrailingSpace(StringBuf sb);

#define appendStringBuf(sb, s) stringBufAppend((sb), (s), 0)
#define appendLineStringBuf(sb, s) stringBufAppend((sb), (s), 1)
