// Problem sets: everything that can stop a transaction (dependency
// failures, bad relocations, architecture and OS mismatches, packages
// already installed or newer, file conflicts, disk space) recorded as
// problems, printed for the user and compared with problems a caller has
// already accepted.
//
// Sets and problems are reference counted: Create returns one reference,
// Link adds one, Free drops one and returns NULL. A set holds a reference
// on each of its problems.
#pragma once

#include <cstdint>
#include <cstdio>

struct zolps_s;
typedef zolps_s *zolps;

struct zolpsi_s;
typedef zolpsi_s *zolpsi;

struct zolProblem_s;
typedef zolProblem_s *zolProblem;

enum zolProblemType_e : int {
    ZOLPROB_BADARCH = 0,
    ZOLPROB_BADOS = 1,
    ZOLPROB_PKG_INSTALLED = 2,
    ZOLPROB_BADRELOCATE = 3,
    ZOLPROB_REQUIRES = 4,
    ZOLPROB_CONFLICT = 5,
    ZOLPROB_NEW_FILE_CONFLICT = 6,
    ZOLPROB_FILE_CONFLICT = 7,
    ZOLPROB_OLDPACKAGE = 8,
    ZOLPROB_DISKSPACE = 9,
    ZOLPROB_DISKNODES = 10,
};
typedef int zolProblemType;

// --- problem sets -----------------------------------------------------------

zolps zolpsCreate();
zolps zolpsLink(zolps ps);
zolps zolpsUnlink(zolps ps);
zolps zolpsFree(zolps ps);
int zolpsNumProblems(const zolps ps);

// Makes a problem (see zolProblemCreate) and appends it; nothing for a
// NULL set.
void zolpsAppend(zolps ps, zolProblemType type, const char *pkgNEVR, const void *key,
                 const char *dn, const char *bn, const char *altNEVR, uint64_t number);
// Appends a reference to prob; the slot it took, or -1 for a NULL set or
// problem.
int zolpsAppendProblem(zolps ps, zolProblem prob);

// Marks the problems of ps that the accepted set's ignored problems cover
// (same type, key and text, in the same order). 1 when problems that are
// not accepted remain, else 0.
int zolpsTrim(zolps ps, const zolps filter);

// Writes "\t<text>\n" for every problem that is neither ignored nor the
// same as an earlier one (sameProblem); NULL fp means standard error.
void zolpsPrint(FILE *fp, const zolps ps);

// --- iterator -------------------------------------------------------------------

zolpsi zolpsInitIterator(zolps ps);
// The new index, or -1 at the end (the iterator starts over then).
int zolpsNextIterator(zolpsi psi);
zolProblem zolpsGetProblem(const zolpsi psi);
zolpsi zolpsFreeIterator(zolpsi psi);

// --- problems ---------------------------------------------------------------------

// A new problem with one reference. pkgNEVR and altNEVR are copied; the
// text is dn followed by bn when either is given. The key is the caller's
// and is neither owned nor compared by sameProblem.
zolProblem zolProblemCreate(zolProblemType type, const char *pkgNEVR, const void *key,
                            const char *dn, const char *bn, const char *altNEVR, uint64_t number);
zolProblem zolProblemLink(zolProblem prob);
zolProblem zolProblemUnlink(zolProblem prob);
zolProblem zolProblemFree(zolProblem prob);

// The problem's message, newly allocated (zolFree).
char *zolProblemString(const zolProblem prob);

const char *zolProblemGetPkgNEVR(const zolProblem prob);
const char *zolProblemGetAltNEVR(const zolProblem prob);
const void *zolProblemKey(const zolProblem prob);
zolProblemType zolProblemGetType(const zolProblem prob);
const char *zolProblemGetStr(const zolProblem prob);
uint64_t zolProblemGetNumber(const zolProblem prob);
// The ignored mark: set on the problems of an accepted set that are to be
// ignored, and by zolpsTrim on the problems they cover.
int zolProblemIsIgnored(const zolProblem prob);
int zolProblemSetIgnored(zolProblem prob, int ignored);

// 1 when a and b have the same type and number and the same package,
// alternative and text wherever both have them; else 0.
int sameProblem(const zolProblem a, const zolProblem b);
