// Hexadecimal digits: the one decoder behind command line numbers, archive
// header fields and stored digests.
#pragma once

// The value of one hexadecimal digit of either case, or -1 for any other
// character.
inline int zolHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The same, with any other character counting as 0: for stored digest
// texts, which are decoded as they stand, never refused digit by digit.
inline int zolHexDigitOrZero(char c) {
    int v = zolHexDigit(c);
    return v < 0 ? 0 : v;
}
