// Operation statistics of a transaction set ("--stats").
#include <cinttypes>
#include <cstdio>

#include "lib/zolts_internal.h"

namespace {

// Labels of the operations, 13 characters each; the reserved operation
// has none and is never printed.
const char *const kOpLabels[ZOLTS_OP_MAX] = {
    "total:       ", "check:       ", "order:       ", "fingerprint: ", nullptr,
    "install:     ", "erase:       ", "scriptlets:  ", "compress:    ", "uncompress:  ",
    "digest:      ", "signature:   ", "dbadd:       ", "dbremove:    ", "dbget:       ",
    "dbput:       ", "dbdel:       ",
};

constexpr uint64_t kMillion = 1000000;

} // namespace

// The result points into the set's own array, so it must not be used after the set is freed.
zolop zoltsOp(zolts ts, int opx) {
    if (!ts || opx < 0 || opx >= ZOLTS_OP_MAX)
        return nullptr;
    return &ts->ops[opx];
}

void zoltsPrintStat(const char *name, const zolop_s *op) {
    if (!name || !op || op->count <= 0)
        return;
    // A negative count is shown as 0; cast straight to unsigned it would print as a huge number.
    uint64_t bytes = op->bytes > 0 ? static_cast<uint64_t>(op->bytes) : 0;
    // Integer division splits each value and %06 keeps the leading zeros of the fraction: 2050000
    // usecs prints as 2.050000, not 2.50000.
    fprintf(stderr, "   %s %6d %6" PRIu64 ".%06" PRIu64 " MB %6" PRIu64 ".%06" PRIu64 " secs\n",
            name, op->count, bytes / kMillion, bytes % kMillion, op->usecs / kMillion,
            op->usecs % kMillion);
}

void zoltsPrintStats(zolts ts) {
    if (!ts)
        return;
    // Comes before the loop, which reads this same record.
    zolswExit(&ts->ops[ZOLTS_OP_TOTAL], 0);
    for (int i = 0; i < ZOLTS_OP_MAX; i++)
        if (kOpLabels[i])
            zoltsPrintStat(kOpLabels[i], &ts->ops[i]);
}
