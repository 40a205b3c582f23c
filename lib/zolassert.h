// Checks of the calling contract that stay on in every build: a broken
// contract is a programming error, reported like assert() and aborting.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void zolAssertFail(const char *expr, const char *source, unsigned line,
                                       const char *func) {
    fflush(stdout);
    fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", source, line, func, expr);
    abort();
}

#define ZOL_ASSERT(expr, source) \
    ((expr) ? (void)0 : zolAssertFail(#expr, source, __LINE__, __func__))
