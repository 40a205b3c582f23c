// Database internals shared by the handle, the records, the iterators and
// the back ends: the handle's record, the eleven-operation back-end
// vector, key/data records and the timed access calls.
//
// The flag and error numbers that cross the vector are the system's own
// (the 4.7 numbering of its first back end); a back end whose library
// numbers differ translates them inside itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/zolrefcount.h"
#include "core/zolsw.h"
#include "lib/dbiconfig.h"
#include "lib/zoldb.h"

// Cursor get/put flags, the write-cursor request, the owner-takes-data
// flag of a record and the "no such key" result.
enum zoldbVecFlags_e : unsigned int {
    ZOLDB_DBT_MALLOC = 8,   // the caller owns returned data (zolFree)
    // Data record: only the key is wanted, the back end may return no data
    // bytes (a partial read of length 0), so a walk over the keys does not
    // read every value.
    ZOLDB_DBT_PARTIAL = 0x20,
    ZOLDB_KEYLAST = 14,     // put
    ZOLDB_NEXT = 16,        // get: next record
    ZOLDB_SET = 26,         // get: the record of the key
    ZOLDB_WRITECURSOR = 30, // cursor open: a cursor that writes
    ZOLDB_FAST_STAT = 1,    // statistics: a fast count
};
inline constexpr int ZOLDB_NOTFOUND = -30988;

// Back-end numbers of the vector table.
enum zoldbApi_e : int {
    ZOLDB_API_ANY = -1, // try every back end, newest first
    ZOLDB_API_BDB = 3,
    ZOLDB_API_SQLITE = 4,
    ZOLDB_API_MAX = 5, // table size - 1
};

// A key or data record: data pointer, size in bytes, flags. Returned data
// belongs to the back end until its next call unless ZOLDB_DBT_MALLOC is
// set, when the caller frees it with zolFree.
struct zolDBT {
    void *data = nullptr;
    uint32_t size = 0;
    uint32_t flags = 0;
};

// A back end's cursor, opaque to everything above it.
struct dbiCursor_s;
typedef dbiCursor_s *dbiCursor;

// The back-end vector: version numbers, then eleven operations.
struct dbiVec {
    int dbv_major;
    int dbv_minor;
    int dbv_patch;
    // Opens the index of tag with the handle's configuration.
    int (*open)(zoldb db, zolTagVal tag, dbiIndex *dbip);
    // Closes and frees the index (dbiConfigFree).
    int (*close)(dbiIndex dbi, unsigned int flags);
    int (*sync)(dbiIndex dbi, unsigned int flags);
    // txnid is always NULL; flags ZOLDB_WRITECURSOR asks for a writer.
    int (*copen)(dbiIndex dbi, void *txnid, dbiCursor *dbcp, unsigned int flags);
    int (*cclose)(dbiIndex dbi, dbiCursor dbc, unsigned int flags);
    int (*cdel)(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags);
    int (*cget)(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags);
    int (*cput)(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags);
    int (*ccount)(dbiIndex dbi, dbiCursor dbc, unsigned int *countp, unsigned int flags);
    // 1 when the file was written in the other byte order.
    int (*byteswapped)(dbiIndex dbi);
    // Fills dbi->dbi_stats; its fourth 32-bit word is the key count.
    int (*stat)(dbiIndex dbi, unsigned int flags);
};

// The vector of a back-end number (0..ZOLDB_API_MAX), NULL when empty.
const dbiVec *zoldbVec(int dbapi);
// The Berkeley DB vector (lib/backend/db3.cpp) and the SQLite vector
// (lib/backend/sqlite.cpp), which takes slot ZOLDB_API_SQLITE of the table.
extern const dbiVec db3vec;
extern const dbiVec sqlitevec;

// Allocation functions handed to a back end library.
typedef void *(*zoldbMallocFn)(size_t);
typedef void *(*zoldbReallocFn)(void *, size_t);
typedef void (*zoldbFreeFn)(void *);

struct zoldb_s {
    std::string db_root;     // "/@unixroot" when the caller gives none
    std::string db_home;     // "%{_dbpath}", cleaned
    std::string db_fullpath; // root and home joined
    int db_flags = 0;        // zoldbFlags
    int db_mode = 0;         // open mode (O_RDONLY, O_RDWR|O_CREAT)
    int db_perms = 0644;
    int db_api = ZOLDB_API_ANY;
    std::string db_errpfx{"zoldb"};
    int db_remove_env = 0;   // remove the environment with its last user
    int db_chrootDone = 0;
    int db_mkdirDone = 0;
    // Set on the new database of a rebuild: its files are made durable
    // once, before the swap, so syncs after every record are skipped.
    int db_nosync = 0;
    void *db_errcall = nullptr; // never set
    FILE *db_errfile = nullptr; // standard error when unset
    zoldbMallocFn db_malloc = nullptr;
    zoldbReallocFn db_realloc = nullptr;
    zoldbFreeFn db_free = nullptr;
    // Checked-header bitmap: one bit per package record number.
    std::vector<uint32_t> db_bits;
    uint64_t db_nbits = 0;
    zoldb db_next = nullptr;    // open-handle list
    int db_opens = 0;           // environment use count
    void *db_dbenv = nullptr;   // the back end's shared environment
    std::vector<zolTagVal> db_tags; // snapshot of the index-tag list
    std::vector<dbiIndex> _dbi;     // one slot per listed tag
    zolop_s db_getops{};
    zolop_s db_putops{};
    zolop_s db_delops{};
    zol::RefCount nrefs{0};
};

// --- index-tag list (process-wide) ------------------------------------------
// True for Depends, Added, Removed and Available: listed but never opened
// by OpenAll, add, remove or rebuild.
bool dbiTagIsSkipped(zolTagVal tag);
// Slot of a listed tag in the handle, -1 when not listed.
int dbiTagToDbix(zoldb db, zolTagVal tag);

// --- indexes -----------------------------------------------------------------
// The open index of tag, opened on first use; NULL when not listed or the
// open fails (logged once per slot). flags is not used.
dbiIndex dbiOpen(zoldb db, zolTagVal tag, unsigned int flags);
int dbiClose(zoldb db, zolTagVal tag);

// Timed and checked calls through an index's vector.
int dbiCopen(dbiIndex dbi, void *txnid, dbiCursor *dbcp, unsigned int flags);
int dbiCclose(dbiIndex dbi, dbiCursor dbc, unsigned int flags);
int dbiDel(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags);
int dbiGet(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags);
int dbiPut(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags);
int dbiCount(dbiIndex dbi, dbiCursor dbc, unsigned int *countp, unsigned int flags);
int dbiSync(dbiIndex dbi, unsigned int flags);
int dbiByteSwapped(dbiIndex dbi);
int dbiStat(dbiIndex dbi, unsigned int flags);
// The index's display name (its tag's name).
const char *dbiName(dbiIndex dbi);

// --- records -----------------------------------------------------------------
// The key of td's current element; 0 when it yields none. *allocated is
// set when key->data must be freed (zolFree).
int dbiKeyFromTagData(zoltd td, zolDBT *key, int *allocated);
// A set from a stored value (*setp NULL for NULL data); -1 for NULL
// arguments.
int dbiSetFromRecord(dbiIndex dbi, const zolDBT *data, dbiIndexSet *setp);
// The stored value of a set; data->data is allocated (zolFree), NULL for
// an empty set.
int dbiRecordFromSet(dbiIndex dbi, zolDBT *data, dbiIndexSet set);
// A key for messages: texts as they are, other keys with their length
// (binary in hex). Never reads past key->size.
std::string dbiKeyText(dbiIndex dbi, const void *key, size_t keylen);
// 4-byte record-number keys and items in the index's byte order.
uint32_t dbiRecordNumberIn(dbiIndex dbi, uint32_t stored);
uint32_t dbiRecordNumberOut(dbiIndex dbi, uint32_t hdrNum);

// The checked-header bitmap of the handle.
bool zoldbBitIsSet(zoldb db, uint32_t hdrNum);
void zoldbSetBit(zoldb db, uint32_t hdrNum);

// Name (and version, release) look-up on the name index: 0 found, 1 not
// found, 2 error.
int dbiLabelMatches(dbiIndex dbi, dbiCursor dbc, const char *name, const char *version,
                    const char *release, dbiIndexSet *matches);

// The items of one index value, appended to a set.
struct dbiIndexItem {
    uint32_t hdrNum;
    uint32_t tagNum;
};
struct dbiIndexSet_s {
    std::vector<dbiIndexItem> recs;
};

// Set while a rebuild creates its new handle: indexes then open with
// "%{_dbapi_rebuild}".
extern int _zoldb_rebuilding;

// Drops one reference (traced with label); the last closes every index and
// frees the handle. Unlike zoldbClose it leaves signal catching alone.
int zoldbRelease(zoldb db, const char *label);

// Frees every open iterator (the signal check point).
void zoldbFreeAllIterators(void);
