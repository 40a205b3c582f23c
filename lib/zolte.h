// Transaction elements (a package to install or an installed package to
// erase), the element iterator of a set, and the per-file states and
// actions of an element.
#pragma once

#include <cstdint>

#include "lib/header.h"
#include "lib/zolts.h"

// Debug switch ("--zoltedebug").
extern int _zolte_debug;

// Element types; also a bit mask when iterating (0 = any type).
enum zolElementType_e {
    TR_ADDED = 1,
    TR_REMOVED = 2,
};
typedef int zolElementType;
enum { TR_ANY = TR_ADDED | TR_REMOVED };

// One relocation: the old path (NULL ends an array) and the new one (NULL
// excludes the old path).
struct zolRelocation {
    char *oldPath;
    char *newPath;
};

// Ordering work record (zoltsOrder); owned by its element.
typedef struct tsortInfo_s *tsortInfo;

// Per-file states, actions and replaced files of an element.
typedef struct zolfs_s *zolfs;

// One replaced file: this element's file number, the other package's
// record number and its file number.
struct sharedFileInfo_s {
    int32_t pkgFileNum;
    int32_t otherPkg;
    int32_t otherFileNum;
};
typedef sharedFileInfo_s *sharedFileInfo;

// --- creation and release ------------------------------------------------
// A new element from h (not kept). relocs, when given, ends with a pair
// whose paths are both NULL.
zolte zolteNew(zolts ts, Header h, zolElementType type, const void *key,
               const zolRelocation *relocs);
zolte zolteFree(zolte te);
// Releases the five dependency sets.
void zolteCleanDS(zolte te);

// --- accessors (NULL: NULL, 0, or -1 for zolteType and zolteFailed) ------
zolElementType zolteType(zolte te);
const char *zolteN(zolte te);
const char *zolteE(zolte te);
const char *zolteV(zolte te);
const char *zolteR(zolte te);
const char *zolteA(zolte te);
const char *zolteO(zolte te);
int zolteIsSource(zolte te);
uint32_t zolteColor(zolte te);
uint32_t zolteSetColor(zolte te, uint32_t color);
uint64_t zoltePkgFileSize(zolte te);
const char *zolteNEVR(zolte te);
const char *zolteNEVRA(zolte te);
// The NEVR text after the name and its "-".
const char *zolteEVR(zolte te);
const void *zolteKey(zolte te);
FD_t zolteFd(zolte te);
uint32_t zolteDBInstance(zolte te);
void zolteSetDBInstance(zolte te, uint32_t instance);
zolte zolteDependsOn(zolte te);
void zolteSetDependsOn(zolte te, zolte dependsOn);
zolte zolteParent(zolte te);
zolte zolteSetParent(zolte te, zolte parent);
int zolteDegree(zolte te);
int zolteSetDegree(zolte te, int degree);
int zolteNpreds(zolte te);
int zolteSetNpreds(zolte te, int npreds);
int zolteTree(zolte te);
int zolteSetTree(zolte te, int ntree);
int zolteDepth(zolte te);
int zolteSetDepth(zolte te, int ndepth);
tsortInfo zolteTSI(zolte te);
// Replaces the ordering record with a new zeroed one.
void zolteNewTSI(zolte te);
void zolteFreeTSI(zolte te);
// The relocation problems raised when the element was made (not a new
// reference).
zolps zoltePS(zolte te);
zolfs zolteGetFileStates(zolte te);
zolfi zolteFI(zolte te);
int zolteFailed(zolte te);
// The relocations as copied and sorted (ended by an empty pair), and their
// count.
const zolRelocation *zolteRelocations(zolte te, int *countp);

// The set of tag ZOLTAG_NAME (self), PROVIDENAME, REQUIRENAME,
// CONFLICTNAME or OBSOLETENAME; NULL for any other tag. Not a new
// reference.
zolds zolteDS(zolte te, zolTagVal tag);
// The held header with a new reference, or NULL.
Header zolteHeader(zolte te);
int zolteSetHeader(zolte te, Header h);
int zolteSetFd(zolte te, FD_t fd);
int zolteSetFI(zolte te, zolfi fi);
// ZOLTAG_PRETRANS or ZOLTAG_POSTTRANS: whether the element has that
// transaction scriptlet.
int zolteHaveTransScript(zolte te, zolTagVal tag);
// Colours the provides or requires by the files that name them.
void zolteColorDS(zolte te, zolTagVal tag);

// --- opening and closing -------------------------------------------------
// Makes the header available (database or package file); 1 when a header
// was obtained. With reloadFi the file-info set is rebuilt from it.
int zolteOpen(zolte te, zolts ts, int reloadFi);
// Sends ZOLCALLBACK_INST_CLOSE_FILE for a held stream, releases the
// header and, with resetFi, the file-info set. 1 (0 for NULL).
int zolteClose(zolte te, zolts ts, int resetFi);
// The installed header with that record number (a new reference) or NULL.
Header zolteDBHeader(zolts ts, uint32_t rec);
// The header read from the element's package file, or NULL.
Header zolteFDHeader(zolts ts, zolte te);

// Marks te failed, and every erase element that it caused.
int zolteMarkFailed(zolte te, zolts ts);

// --- element iterator ----------------------------------------------------
zoltsi zoltsiInit(zolts ts);
zolte zoltsiNextElement(zoltsi tsi);
// The next element whose type has a bit in the mask (0 = any).
zolte zoltsiNext(zoltsi tsi, zolElementType type);
int zoltsiOc(zoltsi tsi);
zoltsi zoltsiFree(zoltsi tsi);

// --- file states ---------------------------------------------------------
zolfs zolfsNew(uint32_t fc, zolElementType type);
zolfs zolfsFree(zolfs fs);
uint32_t zolfsFC(zolfs fs);
void zolfsAddReplaced(zolfs fs, int32_t pkgFileNum, int32_t otherPkg, int32_t otherFileNum);
sharedFileInfo zolfsGetReplaced(zolfs fs);
sharedFileInfo zolfsNextReplaced(zolfs fs, sharedFileInfo replaced);
// The number of replaced-file records and the records allocated.
int zolfsNumReplaced(zolfs fs);
int zolfsAllocReplaced(zolfs fs);
void zolfsSetState(zolfs fs, uint32_t ix, int8_t state);
// -1 when the record holds no states (erase elements).
int zolfsGetState(zolfs fs, uint32_t ix);
int8_t *zolfsGetStates(zolfs fs);
// 0 (FA_UNKNOWN) at or beyond the file count.
int zolfsGetAction(zolfs fs, uint32_t ix);
void zolfsSetAction(zolfs fs, uint32_t ix, int action);
