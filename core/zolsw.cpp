/*
 * Times operations in microseconds and accumulates count, bytes and time per operation record.
 * Entering stamps the start; leaving adds the elapsed time and moves the start forward, so
 * repeated exits add consecutive spans. The first clock request calibrates a process-wide overhead
 * that zolswDiff deducts; these globals are not locked.
 */
#include "core/zolsw.h"

#include <sys/time.h>

namespace {
bool gCalibrated = false;
uint64_t gOverhead = 0;
} // namespace

zolsw zolswNow(zolsw sw) {
    if (!gCalibrated)
        zolswInit();
    if (!sw)
        return nullptr;
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
        return nullptr;
    sw->tv_sec = static_cast<int32_t>(tv.tv_sec);
    sw->tv_usec = static_cast<int32_t>(tv.tv_usec);
    return sw;
}

uint64_t zolswDiff(const zolsw_s *end, const zolsw_s *begin) {
    if (!end || !begin)
        return 0;
    int64_t secs = static_cast<int64_t>(end->tv_sec) - begin->tv_sec;
    int64_t usecs = static_cast<int64_t>(end->tv_usec) - begin->tv_usec;
    // Brings usecs into 0..999999 by borrowing: 2 s 100 us minus 1 s 900 us gives 1 s and -800 us,
    // then 0 s and 999200 us.
    while (usecs < 0) {
        secs--;
        usecs += 1000000;
    }
    while (usecs >= 1000000) {
        secs++;
        usecs -= 1000000;
    }
    int64_t total = secs * 1000000 + usecs;
    // An end that lies before begin counts as 0 and does not wrap to a huge unsigned value.
    uint64_t diff = total > 0 ? static_cast<uint64_t>(total) : 0;
    if (diff >= gOverhead)
        diff -= gOverhead;
    return diff;
}

uint64_t zolswInit() {
    // Set before the loop: zolswNow calls zolswInit while this is false and would recurse without
    // end.
    gCalibrated = true;
    gOverhead = 0;
    uint64_t sum = 0;
    for (uint64_t i = 1; i <= 3; i++) {
        // A clock that fails leaves both stamps zero: no overhead counted.
        zolsw_s b{}, e{};
        zolswNow(&b);
        zolswNow(&e);
        sum += zolswDiff(&e, &b);
        gOverhead = sum / i;
    }
    return gOverhead;
}

int zolswEnter(zolop op, int64_t bytes) {
    if (!op)
        return 0;
    op->count++;
    // A negative bytes clears the totals but keeps the count just raised.
    if (bytes < 0) {
        op->bytes = 0;
        op->usecs = 0;
    }
    zolswNow(&op->begin);
    return 0;
}

uint64_t zolswExit(zolop op, int64_t bytes) {
    if (!op)
        return 0;
    zolsw_s end{};
    bool haveEnd = zolswNow(&end) != nullptr;
    if (haveEnd)
        op->usecs += zolswDiff(&end, &op->begin);
    if (bytes > 0)
        op->bytes += bytes;
    // Without a reading of the clock the old start stays.
    if (haveEnd)
        op->begin = end;
    return op->usecs;
}

uint64_t zolswAdd(zolop to, const zolop_s *from) {
    if (!to || !from)
        return 0;
    to->count += from->count;
    to->bytes += from->bytes;
    to->usecs += from->usecs;
    return to->usecs;
}

uint64_t zolswSub(zolop to, const zolop_s *from) {
    if (!to || !from)
        return 0;
    to->count -= from->count;
    to->bytes -= from->bytes;
    to->usecs -= from->usecs;
    return to->usecs;
}
