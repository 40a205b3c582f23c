// The debug print of parsed packets: one line per packet, subpacket and
// MPI, on standard error, while the print flag is set.
#include <cstdio>
#include <ctime>

#include "core/pgp_internal.h"
#include "core/zolmem.h"

namespace zolpgp {

// Zero makes each print function here return before it formats or allocates.
int gPrint = 0;

void prtVal(const char *pre, int table, unsigned val) {
    if (!gPrint)
        return;
    fprintf(stderr, "%s%s(%u)", pre ? pre : "", pgpValString(table, static_cast<int>(val)), val);
}

void prtHex(const char *pre, const uint8_t *p, size_t n) {
    if (!gPrint)
        return;
    // The hexadecimal text is a fresh block on each call, so it is released once printed; a null p
    // yields an empty text.
    char *hex = pgpHexStr(p, n);
    fprintf(stderr, "%s %s", pre ? pre : "", hex);
    zolFree(hex);
}

void prtTime(const char *pre, const uint8_t *t) {
    if (!gPrint)
        return;
    uint32_t v = be32(t);
    time_t tt = static_cast<time_t>(v);
    struct tm tmv;
    char text[64] = "";
    // If the conversion fails, text stays empty and the line still carries the raw seconds.
    if (localtime_r(&tt, &tmv))
        strftime(text, sizeof(text), "%a %b %e %H:%M:%S %Y", &tmv);
    // The time is padded and cut to exactly 24 columns, so the hexadecimal value after it lines up
    // even when text is empty.
    fprintf(stderr, "%s %-24.24s(0x%08x)", pre ? pre : "", text, v);
}

void prtMpi(const char *label, const Mpi &m) {
    if (!gPrint)
        return;
    char *hex = pgpHexStr(m.mag, m.nbytes);
    fprintf(stderr, "%s[%4u]: %s\n", label, m.bits, hex);
    zolFree(hex);
}

void prtText(const char *pre, const char *text) {
    if (!gPrint)
        return;
    fprintf(stderr, "%s %s", pre ? pre : "", text);
}

void prtNL() {
    if (gPrint)
        fputc('\n', stderr);
}

} // namespace zolpgp
