// Stopwatches and the statistics records of timed operations.
#pragma once

#include <cstdint>

struct zolsw_s {
    int32_t tv_sec;
    int32_t tv_usec;
};
typedef zolsw_s *zolsw;

// Bytes and microseconds are 64-bit so that long runs do not wrap.
struct zolop_s {
    zolsw_s begin;
    int32_t count;
    int64_t bytes;
    uint64_t usecs;
};
typedef zolop_s *zolop;

zolsw zolswNow(zolsw sw);
uint64_t zolswDiff(const zolsw_s *end, const zolsw_s *begin);
uint64_t zolswInit();
int zolswEnter(zolop op, int64_t bytes);
uint64_t zolswExit(zolop op, int64_t bytes);
uint64_t zolswAdd(zolop to, const zolop_s *from);
uint64_t zolswSub(zolop to, const zolop_s *from);
