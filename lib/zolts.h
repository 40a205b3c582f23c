// The transaction set: the one object through which the front end and the
// transaction engine reach the package database, the keyring, the
// elements of a transaction, its problems and its statistics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/keyring.h"
#include "core/zolpgp.h"
#include "core/zolresult.h"
#include "core/zolsw.h"
#include "lib/header.h"
#include "lib/zolflags.h"

// The handles of the transaction engine and the database, opaque here.
typedef struct zolts_s *zolts;
typedef struct zolte_s *zolte;
typedef struct zoltsi_s *zoltsi;
typedef struct zolds_s *zolds;
typedef struct zolfi_s *zolfi;
typedef struct zolps_s *zolps;
typedef struct zolal_s *zolal;
typedef struct zoldb_s *zoldb;
typedef struct zoldbMatchIterator_s *zoldbMatchIterator;

// Debug switches ("--zoltsdebug") and the "--stats" request.
extern int _zolts_debug;
extern int _zolts_stats;

// Operation stopwatches of a set (zoltsOp); the statistics print them in
// this order under their labels.
enum zoltsOpCode_e {
    ZOLTS_OP_TOTAL = 0,
    ZOLTS_OP_CHECK = 1,
    ZOLTS_OP_ORDER = 2,
    ZOLTS_OP_FINGERPRINT = 3,
    ZOLTS_OP_RESERVED = 4, // never timed, never printed
    ZOLTS_OP_INSTALL = 5,
    ZOLTS_OP_ERASE = 6,
    ZOLTS_OP_SCRIPTLETS = 7,
    ZOLTS_OP_COMPRESS = 8,
    ZOLTS_OP_UNCOMPRESS = 9,
    ZOLTS_OP_DIGEST = 10,
    ZOLTS_OP_SIGNATURE = 11,
    ZOLTS_OP_DBADD = 12,
    ZOLTS_OP_DBREMOVE = 13,
    ZOLTS_OP_DBGET = 14,
    ZOLTS_OP_DBPUT = 15,
    ZOLTS_OP_DBDEL = 16,
    ZOLTS_OP_MAX = 17, // number of stopwatches
};
typedef enum zoltsOpCode_e zoltsOpCode;

// Progress events, one per callback call.
enum zolCallbackType_e : uint32_t {
    ZOLCALLBACK_UNKNOWN = 0,
    ZOLCALLBACK_INST_PROGRESS = 0x1,
    ZOLCALLBACK_INST_START = 0x2,
    ZOLCALLBACK_INST_OPEN_FILE = 0x4,
    ZOLCALLBACK_INST_CLOSE_FILE = 0x8,
    ZOLCALLBACK_TRANS_PROGRESS = 0x10,
    ZOLCALLBACK_TRANS_START = 0x20,
    ZOLCALLBACK_TRANS_STOP = 0x40,
    ZOLCALLBACK_UNINST_START = 0x100,
    ZOLCALLBACK_UNINST_STOP = 0x200,
    ZOLCALLBACK_UNPACK_ERROR = 0x2000,
    ZOLCALLBACK_CPIO_ERROR = 0x4000,
    ZOLCALLBACK_SCRIPT_ERROR = 0x8000,
};
typedef uint32_t zolCallbackType;

// The progress callback: (header of the element or NULL, event, amount,
// total, element key, callback data). For ZOLCALLBACK_INST_OPEN_FILE the
// result is the opened package stream (FD_t), NULL when it cannot be
// opened; otherwise the result is ignored. The header is only lent.
typedef void *(*zolCallbackFunction)(Header h, zolCallbackType what, uint64_t amount,
                                     uint64_t total, const void *key, void *data);

// The solver callback of the dependency check: (set, requirement set
// positioned on the unsatisfied entry, solver data); 0 now satisfied, -1
// look again, anything else unsatisfied.
typedef int (*zolSolveFunction)(zolts ts, zolds ds, const void *data);

// Database open modes of a set (zoltsSetDBMode): the open flags given to
// the database, or ZOLTS_DBMODE_NEVER when the check and add calls must
// not open it themselves.
enum {
    ZOLTS_DBMODE_NEVER = -1,
};

// --- life cycle --------------------------------------------------------
// A new set with one reference.
zolts zoltsCreate(void);
zolts zoltsLink(zolts ts, const char *msg);
// Drops a reference without freeing; NULL.
zolts zoltsUnlink(zolts ts, const char *msg);
// Drops a reference; the last one empties the set, closes the database,
// prints "--stats" when asked and frees everything. NULL.
zolts zoltsFree(zolts ts);

// --- database through the set --------------------------------------------
// Opens the database under the root in mode (0 when already open in it).
int zoltsOpenDB(zolts ts, int dbmode);
int zoltsCloseDB(zolts ts);
zoldb zoltsGetDB(zolts ts);
int zoltsGetDBMode(zolts ts);
// 1 (refused) for NULL or while a database is open, else 0.
int zoltsSetDBMode(zolts ts, int dbmode);
// Creates the database under the transaction lock; -1 without the lock.
int zoltsInitDB(zolts ts, int perms);
// Rebuilds the database under the transaction lock; -1 without the lock.
int zoltsRebuildDB(zolts ts);
// Verifies every index of the database.
int zoltsVerifyDB(zolts ts);
// A match iterator on an index through the set; ZOLDBI_LABEL keys are
// package labels ("n", "n-v", "n-v-r", "n(e:v-r).a"). keylen 0 means a
// text key. NULL on failure (logged).
zoldbMatchIterator zoltsInitIterator(zolts ts, zolTagVal tag, const void *key, size_t keylen);

// --- keyring and keys ----------------------------------------------------
// The keyring with a new reference (loaded first with autoload); NULL when
// none is loaded.
zolKeyring zoltsGetKeyring(zolts ts, int autoload);
// -1 for NULL or while a database is open; else replaces the keyring.
int zoltsSetKeyring(zolts ts, zolKeyring keyring);
// Looks the signer of dig up in the keyring: ZOLRC_OK or ZOLRC_NOKEY.
zolRC zoltsKeyLookup(zolts ts, pgpDig dig);
// Loads the keyring: key files, else the public keys of the database.
// Returns the number of keys added.
int zoltsLoadKeyring(zolts ts);
// Imports one binary OpenPGP public key into the database as a
// "gpg-pubkey" pseudo-package and into the keyring: ZOLRC_OK or ZOLRC_FAIL.
zolRC zoltsImportPubkey(zolts ts, const unsigned char *pkt, size_t pktlen);
// Fills h with the pseudo-package of key; 0, or -1 when the key does not
// parse or the description cannot be made.
int zoltsPubkeyHeader(zolts ts, zolPubkey key, Header h);

// --- package reading through the set ---------------------------------------
// Reads a package file with the set's keyring (loaded unless every
// signature check is off) and verify-skip flags; see
// zolReadPackageFileWith (lib/package.h).
zolRC zolReadPackageFile(zolts ts, FD_t fd, const char *fn, Header *hdrp);
// The header check of database iterators, adds and rebuilds: the blob
// check with the set's keyring and flags, timed as a digest operation.
zolRC headerCheckCallback(zolts ts, const void *blob, size_t bloblen, char **msg);

// --- problems ------------------------------------------------------------
// The problem set with a new reference, or NULL.
zolps zoltsProblems(zolts ts);
void zoltsCleanProblems(zolts ts);

// --- cleaning ------------------------------------------------------------
// Drops the dependency sets of every element, the available list and the
// problems; elements stay.
void zoltsClean(zolts ts);
// zoltsClean, then frees every element.
void zoltsEmpty(zolts ts);

// --- progress ------------------------------------------------------------
int zoltsSetNotifyCallback(zolts ts, zolCallbackFunction notify, void *notifyData);
// Calls the progress callback for te (or none); NULL without a callback.
void *zoltsNotify(zolts ts, zolte te, zolCallbackType what, uint64_t amount, uint64_t total);
int zoltsSetSolveCallback(zolts ts, zolSolveFunction solve, const void *solveData);

// --- statistics ----------------------------------------------------------
// The stopwatch of an operation; NULL for NULL or an index above 16.
zolop zoltsOp(zolts ts, int opx);
// Stops the total stopwatch and prints every operation that ran.
void zoltsPrintStats(zolts ts);
void zoltsPrintStat(const char *name, const zolop_s *op);

// --- accessors -----------------------------------------------------------
zoltransFlags zoltsFlags(zolts ts);
zoltransFlags zoltsSetFlags(zolts ts, zoltransFlags flags);
zolVSFlags zoltsVSFlags(zolts ts);
zolVSFlags zoltsSetVSFlags(zolts ts, zolVSFlags vsflags);
zolprobFilterFlags zoltsFilterFlags(zolts ts);
uint32_t zoltsColor(zolts ts);
uint32_t zoltsSetColor(zolts ts, uint32_t color);
uint32_t zoltsPrefColor(zolts ts);
uint32_t zoltsSetPrefColor(zolts ts, uint32_t color);
int32_t zoltsTid(zolts ts);
int32_t zoltsSetTid(zolts ts, int32_t tid);
// The root for file access: the stored root, the path of a "file://"
// root, "/@unixroot" for other URLs; NULL when none is set.
const char *zoltsRootDir(zolts ts);
// Stores an absolute root (cleaned, ending in "/"); -1 for anything else.
int zoltsSetRootDir(zolts ts, const char *rootDir);
const char *zoltsCurrDir(zolts ts);
void zoltsSetCurrDir(zolts ts, const char *currDir);
int zoltsChrootDone(zolts ts);
int zoltsSetChrootDone(zolts ts, int chrootDone);
FD_t zoltsScriptFd(zolts ts);
void zoltsSetScriptFd(zolts ts, FD_t scriptFd);
int zoltsNElements(zolts ts);
zolte zoltsElement(zolts ts, int ix);
void *zoltsSpec(zolts ts);
void *zoltsSetSpec(zolts ts, void *spec);
