// Dependency sets: the provides, requires, conflicts, obsoletes or triggers
// of one package as parallel arrays of names, EVR texts ([epoch:]version
// [-release]) and sense flags, with a current index that callers step
// through. Every dependency decision of the system (overlap of version
// ranges, searching, merging, the built-in "zollib(...)" features, the
// problem texts) goes through these calls.
//
// Handles are reference counted: New/Single/This return a set with one
// reference, Link adds one, Free drops one and returns NULL.
#pragma once

#include <cstdint>
#include <cstdio>

#include "lib/header.h"
#include "lib/zolflags.h"
#include "lib/zoltag.h"

struct zolds_s;
typedef zolds_s *zolds;

struct zolps_s;
typedef zolps_s *zolps;

// Non-zero ("--zoldsdebug" stores -1): reference counts and steps of every
// set are traced on standard error.
extern int _zolds_debug;

// The process-wide no-promote switch, 1 at start; "--promoteepoch" stores 0
// before any set is made. Each set records the value it was made with.
extern int _zolds_nopromote;

// One built-in feature of the library; a table ends with an entry whose
// name is NULL.
struct zollibProvides_s {
    const char *featureName;
    const char *featureEVR;
    zolsenseFlags featureFlags;
    const char *featureDescription;
};
extern const zollibProvides_s zollibProvides[];

// --- creation and release -------------------------------------------------

// The set of one kind (tagN: ZOLTAG_PROVIDENAME, _REQUIRENAME,
// _CONFLICTNAME, _TRIGGERNAME or _OBSOLETENAME) read from h. NULL for
// another tag, for a header without entries of that kind, and for a
// malformed kind (see zoldsHeaderCheck); the last is logged.
zolds zoldsNew(Header h, zolTagVal tagN);
// A one-entry set of copies of N and EVR (EVR may be NULL: ""), index 0.
zolds zoldsSingle(zolTagVal tagN, const char *N, const char *EVR, zolsenseFlags flags);
// A one-entry set naming h's own package: its name and ZOLTAG_EVR text.
// NULL when h has no name.
zolds zoldsThis(Header h, zolTagVal tagN, zolsenseFlags flags);

zolds zoldsLink(zolds ds, const char *msg);
zolds zoldsUnlink(zolds ds, const char *msg);
zolds zoldsFree(zolds ds);

// 1 when every dependency kind of h is well formed: names, EVRs and flags
// of the right types and, where present, as many EVRs and flags as names.
// 0 otherwise (a header that must be refused); the first fault is logged
// at error level with the header's NEVRA.
int zoldsHeaderCheck(Header h);

// --- index and current entry ------------------------------------------------
// A NULL set or an index outside 0 .. count-1 gives NULL or 0.

int zoldsCount(const zolds ds);
int zoldsIx(const zolds ds);
// Sets the index (no range check); the old index, -1 for a NULL set.
int zoldsSetIx(zolds ds, int ix);
zolds zoldsInit(zolds ds);
// The next index, or -1 at the end (the index is then -1 again).
int zoldsNext(zolds ds);

const char *zoldsN(const zolds ds);
const char *zoldsEVR(const zolds ds);
zolsenseFlags zoldsFlags(const zolds ds);
// The kind name ("Provides", "Requires", ...) and the name tag.
const char *zoldsType(const zolds ds);
zolTagVal zoldsTagN(const zolds ds);
int32_t zoldsBT(const zolds ds);
// The current entry as text ("R foo >= 1.0"), cached until the index moves.
const char *zoldsDNEVR(const zolds ds);
// The current entry after an arbitrary prefix, newly allocated (zolFree).
char *zoldsNewDNEVR(const char *dspfx, const zolds ds);

uint32_t zoldsColor(const zolds ds);
uint32_t zoldsSetColor(const zolds ds, uint32_t color);
int32_t zoldsRefs(const zolds ds);
int32_t zoldsSetRefs(const zolds ds, int32_t refs);

int zoldsNoPromote(const zolds ds);
int zoldsSetNoPromote(zolds ds, int nopromote);

// --- comparison and search ----------------------------------------------------

// Splits the writable text evr in place into epoch, version and release
// (each out-pointer may be NULL; an absent part gives NULL).
void parseEVR(char *evr, const char **ep, const char **vp, const char **rp);

// 1 when the current entries of A and B overlap (same name, version ranges
// that meet), else 0.
int zoldsCompare(const zolds A, const zolds B);
// In a set sorted by (name, EVR, flags): the index of the entry equal to
// ods's current entry, or -1 (the search bounds then mark the insertion
// point).
int zoldsFind(zolds ds, const zolds ods);
// In a set sorted by name: the index of the first entry of ods's name
// whose range overlaps ods's current entry (the set is left on it), or -1.
int zoldsSearch(zolds ds, const zolds ods);
// Merges every entry of ods into the sorted set *dsp (made when NULL),
// without duplicates; 0, or -1 for NULL arguments.
int zoldsMerge(zolds *dsp, zolds ods);
// Merges a feature table (the built-in one when NULL) into *dsp; 0.
int zoldsZollib(zolds *dsp, const void *tblp);

// 1 when some provide of h overlaps req's current entry.
int zoldsAnyMatchesDep(const Header h, const zolds req, int nopromote);
// 1 when h's own name and EVR (as "= EVR") overlap req's current entry.
int zoldsNVRMatchesDep(const Header h, const zolds req, int nopromote);

// Writes "    <feature>\n" for each built-in feature, sorted by name, as the
// features part of the "--showrc" report (zolSetShowRCFeatures).
void zoldsShowRCFeatures(FILE *fp);

// --- problems and diagnostics ---------------------------------------------------

// Records the current entry as an unsatisfied requirement (or a conflict,
// for a conflicts set) of the package pkgNEVR in ps. suggestedKeys, when
// given, is a NULL-ended list of opaque keys; the first becomes the
// problem's key. adding: 1 when the package is being installed.
void zoldsProblem(zolps ps, const char *pkgNEVR, const zolds ds, const void *const *suggestedKeys,
                  int adding);
// The debug line of one dependency decision.
void zoldsNotify(zolds ds, const char *where, int rc);
