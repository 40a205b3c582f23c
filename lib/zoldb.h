// The package database: a directory of index files, one per index tag.
// "Packages" holds every installed header blob by record number; every
// other index maps a key taken from a header tag to the (record number,
// element index) pairs that carry it. Match iterators read it back.
//
// Handles are reference counted; every Free/Close/Unlink returns NULL
// where it returns a handle.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "core/zolresult.h"
#include "core/zolsw.h"
#include "lib/header.h"
#include "lib/zoltag.h"

typedef struct zoldb_s *zoldb;
typedef struct zoldbMatchIterator_s *zoldbMatchIterator;
typedef struct dbiIndexSet_s *dbiIndexSet;
// The transaction set is only passed through to the header check.
typedef struct zolts_s *zolts;

// Non-zero ("--zoldbdebug"): reference counts are traced on standard error.
extern int _zoldb_debug;

// Checks one header blob (without magic) read from or written to the
// database; ZOLRC_FAIL refuses it. *msg, when set, is a message the
// database logs and frees (zolFree).
typedef zolRC (*zoldbHeaderCheckFn)(zolts ts, const void *blob, size_t bloblen, char **msg);

// Handle open flags (zoldbCreate's flags).
enum zoldbFlags_e : int {
    ZOLDB_FLAG_NONE = 0,
    ZOLDB_FLAG_CHECKONLY = 0x1, // create closes the handle again (zoldbInit)
};

// Operation statistics of a handle (zoldbOpStats).
enum zoldbOpX_e : int {
    ZOLDB_OP_GET = 1,
    ZOLDB_OP_PUT = 2,
    ZOLDB_OP_DEL = 3,
};

// Selector match modes.
enum zoldbMatchMode_e : int {
    ZOLDB_MATCH_DEFAULT = 0, // anchored regex, glob for Basenames/Dirnames
    ZOLDB_MATCH_STRCMP = 1,
    ZOLDB_MATCH_REGEX = 2,
    ZOLDB_MATCH_GLOB = 3,
};
typedef int zoldbMatchMode;

// --- handles ---------------------------------------------------------------
// Opens the database below prefix (NULL: "/@unixroot") with the back end
// "%{_dbapi}"; 0 and the handle, or non-zero (nothing returned).
int zoldbOpen(const char *prefix, zoldb *dbp, int mode, int perms);
// Creates the database (the package index) below prefix and closes it.
int zoldbInit(const char *prefix, int perms);
// Opens every index and closes each with its file verified; the first
// non-zero result.
int zoldbVerify(const char *prefix);
// The create behind the three above: home NULL or "" means "%{_dbpath}";
// dbp may be NULL. 0, 1 (refused: write-only mode, no database path) or
// -2 (the package index cannot be opened).
int zoldbCreate(const char *root, const char *home, int dbapi, zoldb *dbp, int mode, int perms,
                int flags);
// Drops one reference; the last closes every index. First non-zero result.
int zoldbClose(zoldb db);
int zoldbSync(zoldb db);
// Opens every listed index except Depends, Added, Removed and Available;
// -2 for NULL, else 0.
int zoldbOpenAll(zoldb db);
zoldb zoldbLink(zoldb db, const char *label);
zoldb zoldbUnlink(zoldb db, const char *label);
int zoldbSetChrootDone(zoldb db, int chrootDone);
// The database directory as the process sees it (the home when the root
// has been entered, else root + home).
const char *zoldbHomePath(zoldb db);
// The statistics of ZOLDB_OP_GET, _PUT or _DEL; NULL otherwise.
zolop zoldbOpStats(zoldb db, int opx);

// --- signals ---------------------------------------------------------------
// A check point: on a caught HUP, INT, TERM, QUIT or PIPE every iterator
// and handle is closed and the program exits with status 1.
int zoldbCheckSignals(void);
// Closes everything when a signal was caught or terminate is set; returns
// whether termination is under way (0 when it already was).
int zoldbCheckTerminate(int terminate);
// Blocks every signal around a database write; unblocking runs the check
// point first. 0.
int blockSignals(sigset_t *oldMask);
int unblockSignals(sigset_t *oldMask);

// --- records ---------------------------------------------------------------
// Adds a header with all its index entries; tid 0 or -1: none. 0 on
// success (the header's instance is then its record number).
int zoldbAdd(zoldb db, int tid, Header h, zolts ts, zoldbHeaderCheckFn hdrchk);
// Removes record hdrNum from every index; 1 when it cannot be read.
int zoldbRemove(zoldb db, int rid, unsigned int hdrNum);
// Items under name in the name index; 0 none, -1 on a read error.
int zoldbCountPackages(zoldb db, const char *name);

// --- index sets ------------------------------------------------------------
dbiIndexSet dbiCreateSet(void);
dbiIndexSet dbiFreeSet(dbiIndexSet set);
unsigned int dbiSetCount(dbiIndexSet set);
unsigned int dbiSetRecordNumber(dbiIndexSet set, int recno);
unsigned int dbiSetElementIndex(dbiIndexSet set, int recno);
// Appends n records of recsize bytes (record number, then element index;
// at most 8 bytes of each are read). 1 for bad arguments, else 0.
int dbiAppendToSet(dbiIndexSet set, const void *recs, int nrecs, size_t recsize, int sorted);
// Removes every item whose record number is among recs; 1 when nothing
// was removed.
int dbiPruneSet(dbiIndexSet set, void *recs, int nrecs, size_t recsize, int sorted);
int recordNumberCompare(const void *a, const void *b);

// --- match iterators -------------------------------------------------------
// keylen 0: key is a text. ZOLDBI_LABEL keys are package labels
// ("n", "n-v", "n-v-r"); Basenames keys are file paths (owners are found
// through fingerprints); a Packages key is a 4-byte record number.
zoldbMatchIterator zoldbInitIterator(zoldb db, zolTagVal tag, const void *key, size_t keylen);
// The next matching header, owned by the iterator until the next call or
// the free; NULL at the end.
Header zoldbNextIterator(zoldbMatchIterator mi);
zoldbMatchIterator zoldbFreeIterator(zoldbMatchIterator mi);
int zoldbSetIteratorSelector(zoldbMatchIterator mi, zolTagVal tag, zoldbMatchMode mode,
                             const char *pattern);
// Installs the header check and its context (any result but ZOLRC_FAIL lets
// the header through; ZOLRC_OK marks the record as checked for the handle).
int zoldbSetHeaderCheck(zoldbMatchIterator mi, zolts ts, zoldbHeaderCheckFn hdrchk);
int zoldbSetIteratorRewrite(zoldbMatchIterator mi, int rewrite);
int zoldbSetIteratorModified(zoldbMatchIterator mi, int modified);
unsigned int zoldbGetIteratorOffset(zoldbMatchIterator mi);
int zoldbGetIteratorFileNum(zoldbMatchIterator mi);
int zoldbGetIteratorCount(zoldbMatchIterator mi);
int zoldbAppendIterator(zoldbMatchIterator mi, const int *hdrNums, int nHdrNums);
int zoldbPruneIterator(zoldbMatchIterator mi, int *hdrNums, int nHdrNums, int sorted);
int zoldbSortIterator(zoldbMatchIterator mi);
int zoldbExtendIterator(zoldbMatchIterator mi, const void *key, size_t keylen);
