// NULL-terminated string arrays (ARGV_t) and growable int arrays (ARGI_t).
#pragma once

#include <cstdint>

// Declares the string-list and integer-list types with their operations; a string list ends at its
// first NULL slot, an integer list carries its count, and argvFree and argiFree return NULL so the
// caller can clear its pointer in the same statement.
typedef char **ARGV_t;
// The const protects the slots, not the characters they point to.
typedef char *const *ARGV_const_t;

struct ARGI_s {
    int32_t nvals;
    int32_t *vals;
};
typedef ARGI_s *ARGI_t;

enum { ARGV_SKIPEMPTY = 1 };

typedef int (*argvCmpFn)(const void *a, const void *b);

ARGV_t argvNew();
ARGV_t argvFree(ARGV_t argv);
int argvCount(ARGV_const_t argv);
ARGV_t argvData(ARGV_t argv);
int argvCmp(const void *a, const void *b);
int argvSort(ARGV_t argv, argvCmpFn compar);
ARGV_t argvSearch(ARGV_const_t argv, const char *val, argvCmpFn compar);
int argvAdd(ARGV_t *argvp, const char *val);
int argvAddNum(ARGV_t *argvp, int val);
int argvAppend(ARGV_t *argvp, ARGV_const_t av);
ARGV_t argvSplitString(const char *str, const char *seps, int flags);
int argvSplit(ARGV_t *argvp, const char *str, const char *seps);
char *argvJoin(ARGV_const_t argv, const char *sep);

int argiAdd(ARGI_t *argip, int ix, int32_t val);
int argiCount(const ARGI_s *argi);
int32_t *argiData(const ARGI_s *argi);
ARGI_t argiFree(ARGI_t argi);
