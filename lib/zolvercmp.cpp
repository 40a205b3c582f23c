// Version and release comparison: the rule that every dependency match,
// upgrade decision and newer-installed check rests on.
#include "lib/zolvercmp.h"

#include <cstring>

namespace {

// Only ASCII letters and digits form segments, whatever the locale: a
// version compares the same on every system.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isDigit(c) || isAlpha(c); }

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

} // namespace

int zolVersionCompare(const char *a, const char *b) {
    if (!a)
        a = "";
    if (!b)
        b = "";
    if (strcmp(a, b) == 0)
        return 0;

    const char *one = a;
    const char *two = b;
    while (*one && *two) {
        while (*one && !isAlnum(*one))
            one++;
        while (*two && !isAlnum(*two))
            two++;
        if (!*one || !*two)
            break;

        // The first text decides the kind of this segment.
        bool numeric = isDigit(*one);
        bool (*inSegment)(char) = numeric ? isDigit : isAlpha;
        const char *s1 = one, *s2 = two;
        while (*one && inSegment(*one))
            one++;
        while (*two && inSegment(*two))
            two++;
        size_t n1 = (size_t)(one - s1), n2 = (size_t)(two - s2);

        // The second text holds the other kind here: numbers beat letters.
        if (n2 == 0)
            return numeric ? 1 : -1;

        if (numeric) {
            while (n1 && *s1 == '0') {
                s1++;
                n1--;
            }
            while (n2 && *s2 == '0') {
                s2++;
                n2--;
            }
            if (n1 != n2)
                return n1 > n2 ? 1 : -1;
            int rc = memcmp(s1, s2, n1);
            if (rc)
                return sign(rc);
        } else {
            // Byte-wise, and a segment that is a prefix of the other is older.
            size_t n = n1 < n2 ? n1 : n2;
            int rc = memcmp(s1, s2, n);
            if (rc)
                return sign(rc);
            if (n1 != n2)
                return n1 > n2 ? 1 : -1;
        }
    }
    if (!*one && !*two)
        return 0;
    // Whatever is left, separators included, makes that text the newer.
    return *one ? 1 : -1;
}
