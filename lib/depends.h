// Filling a transaction set (install and erase elements with the upgrade
// and obsoletes rules), the dependency check of the whole transaction and
// its ordering.
#pragma once

#include "lib/header.h"
#include "lib/zolds.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

// Bits of the upgrade argument of zoltsAddInstallElement.
enum zoltsAddFlags_e : int {
    ZOLTS_ADD_INSTALL = 0,
    ZOLTS_ADD_UPGRADE = 0x1,    // erase installed versions and obsoleted packages
    ZOLTS_ADD_KEEPHEADER = 0x2, // the element keeps the header
};

// Results of zoltsAddInstallElement besides a database open error.
enum zoltsAddResult_e : int {
    ZOLTS_ADD_OK = 0,      // added, or skipped as a duplicate
    ZOLTS_ADD_REFUSED = 1, // payload format or file list refused
};

// 0 when added or skipped as a duplicate; 1 when a key is given and the
// payload is refused, or when the file list names an unsafe path; a
// database open error otherwise.
int zoltsAddInstallElement(zolts ts, Header h, const void *key, int upgrade,
                           const zolRelocation *relocs);
// 0, or 1 for a header without a record number.
int zoltsAddEraseElement(zolts ts, Header h, int dboffset);
// The common erase step: an erase element for the installed header h,
// caused by dependsOn (or none). 0, or 1 for a header without a record
// number; a record already being erased changes nothing.
int removePackage(zolts ts, Header h, zolte dependsOn);

// The process-wide count of packages appended for installation; the
// install driver resets it and its progress callback reads it.
extern int zoltsAddedInstallCount;

// 1 when h is the header te was made from (the SHA-1 of the immutable
// region recorded at add matches, or none was recorded), else 0 after
// logging why the header is refused.
int zolteHeaderMatches(zolte te, Header h);
// Records on te the digest zolteHeaderMatches compares with.
void zolteRecordHeaderDigest(zolte te, Header h);

// 0 when every directory name of h is absolute and free of empty, "." and
// ".." components and every base name is a plain name; else 1 after
// logging the package and the path.
int zoltsCheckFilePaths(Header h);

// 0 when the check ran to the end (problems in the set's problem set).
int zoltsCheck(zolts ts);
// Orders the elements; 0, or the number of elements left unordered.
int zoltsOrder(zolts ts);

// --- the dependency check -------------------------------------------------
// The decisions of one check, keyed by the dependency text, with the
// per-check look-ups of installed packages.
typedef struct depCache_s *depCache;
depCache depCacheCreate(int buckets);
depCache depCacheFree(depCache cache);
// Stores a copy of key with its decision (0 satisfied, 1 unsatisfied).
void depCacheAddEntry(depCache cache, const char *key, int rc);
// 1 and *rcp when key was decided before, else 0.
int depCacheGetEntry(depCache cache, const char *key, int *rcp);

// 0 when ds's current entry is satisfied, 1 when not.
int unsatisfiedDepend(zolts ts, depCache cache, zolds ds, int adding);
// Checks one package's requirements and conflicts (only those named
// depName when given, only entries of a colour sharing a bit with
// tscolor when both are non-zero) and records the failures; 0. self, when
// given, is the element checked: its own provides never meet its own
// conflicts.
int checkPackageDeps(zolts ts, depCache cache, const char *pkgNEVRA, zolds reqs,
                     zolds conflicts, const char *depName, uint32_t tscolor, int adding,
                     zolte self = nullptr);
// Re-checks the installed packages of mi for the dependency name depName;
// mi is freed. 0.
int checkPackageSet(zolts ts, depCache cache, const char *depName, zoldbMatchIterator mi,
                    int adding);
// The installed packages that require, or conflict with, depName.
int checkDependentPackages(zolts ts, depCache cache, const char *depName);
int checkDependentConflicts(zolts ts, depCache cache, const char *depName);

// --- ordering ----------------------------------------------------------------
// Records the relation that the current entry of reqs makes between p
// and its provider in al. 0.
int addRelation(zolts ts, zolal al, zolte p, zolds reqs);
// 1 when "%{?_dependency_whiteout}" holds the pair (name of A, name of B).
int ignoreDep(zolts ts, zolte A, zolte B);
// Frees the whiteout list; the next ignoreDep reads it again.
void freeWhiteout(void);
