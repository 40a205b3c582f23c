// Opening and closing the indexes of a handle through the back-end
// vectors, the timed access calls, and the checked-header bitmap.
#include <cerrno>
#include <cstring>

#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "lib/zoldb_internal.h"

// Opens index files on first use and keeps them in the handle, one slot per listed tag, so later
// calls for a tag get the same pointer until dbiClose empties the slot. Each index carries the
// vector of its back end, and the access calls go through it; get, put and delete are also timed
// into the handle's statistics. Opening the package index also sizes the bitmap of headers already
// checked. A non-zero value here makes opens use the rebuild back end.
int _zoldb_rebuilding = 0;

namespace {

constexpr int kBitmapBaseBits = 1024;
constexpr int kWordBits = 32;
constexpr int kKeyCountWord = 3; // the key count in a statistics record
constexpr int kOnceSlots = 32;
constexpr mode_t kDirMode = 0755;

// The SQLite vector fills slot ZOLDB_API_SQLITE.
const dbiVec *const vectors[ZOLDB_API_MAX + 1] = {
    nullptr, nullptr, nullptr, &db3vec, &sqlitevec, nullptr,
};

// Each open failure is reported once per slot for the life of the process.
int failedOpen[kOnceSlots];
int failedOpenWith[kOnceSlots];

// The back end number must have a vector, as that is not tested here. A zero result with a NULL
// index is possible and is left to the caller.
dbiIndex openWith(zoldb db, int dbapi, zolTagVal tag, int *rcp) {
    const dbiVec *vec = zoldbVec(dbapi);
    dbiIndex dbi = nullptr;
    errno = 0;
    *rcp = vec->open(db, tag, &dbi);
    if (*rcp)
        return nullptr;
    return dbi;
}

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

} // namespace

const dbiVec *zoldbVec(int dbapi) {
    if (dbapi < 0 || dbapi > ZOLDB_API_MAX)
        return nullptr;
    return vectors[dbapi];
}

dbiIndex dbiOpen(zoldb db, zolTagVal tag, unsigned int flags) {
    (void)flags;
    if (!db || db->db_tags.empty())
        return nullptr;
    int dbix = dbiTagToDbix(db, tag);
    if (dbix < 0)
        return nullptr;
    if (db->_dbi[dbix])
        return db->_dbi[dbix];

    if (!db->db_mkdirDone) {
        if (zolMkpath(zoldbHomePath(db), kDirMode, (uid_t)-1, (gid_t)-1) != 0)
            return nullptr;
        db->db_mkdirDone = 1;
    }

    int dbapi = db->db_api;
    if (_zoldb_rebuilding) {
        // A rebuild settles on one back end: -1, 0 or 5 from the macro all become
        // ZOLDB_API_SQLITE, so the branch that tries each back end is not taken.
        dbapi = zolExpandNumeric("%{_dbapi_rebuild}");
        if (dbapi < 1 || dbapi > ZOLDB_API_SQLITE)
            dbapi = ZOLDB_API_SQLITE;
    }

    dbiIndex dbi = nullptr;
    int once = dbix % kOnceSlots;
    if (dbapi == ZOLDB_API_ANY) {
        for (int api = ZOLDB_API_SQLITE; api >= 1 && !dbi; api--) {
            if (!zoldbVec(api))
                continue;
            int rc = 0;
            dbi = openWith(db, api, tag, &rc);
            // The first back end that opens is remembered in the handle, so later opens go
            // straight to it instead of trying the others again.
            if (dbi && db->db_api == ZOLDB_API_ANY)
                db->db_api = api;
        }
        if (!dbi) {
            if (failedOpen[once]++ == 0)
                zolLog(ZOLLOG_ERR, _("cannot open %s index\n"), zolTagGetName(tag));
            return nullptr;
        }
    } else {
        if (!zoldbVec(dbapi)) {
            zolLog(ZOLLOG_ERR, _("dbiOpen: dbapi %d not available\n"), dbapi);
            return nullptr;
        }
        int rc = 0;
        dbi = openWith(db, dbapi, tag, &rc);
        if (rc) {
            // Positive results are treated as errno values and get a text; negative ones are shown
            // by number alone.
            if (failedOpenWith[once]++ == 0)
                zolLog(ZOLLOG_ERR, _("cannot open %s index using db%d - %s (%d)\n"),
                       zolTagGetName(tag), dbapi, rc > 0 ? std::strerror(rc) : "", rc);
            return nullptr;
        }
        if (!dbi)
            return nullptr;
    }
    db->_dbi[dbix] = dbi;

    if (tag == ZOLDBI_PACKAGES && db->db_bits.empty()) {
        uint64_t nbits = kBitmapBaseBits;
        // With 500 keys this makes 1524 bits, held in 48 words. If the count fails, the base of
        // 1024 is enough to start with, since zoldbSetBit grows the bitmap.
        if (dbiStat(dbi, ZOLDB_FAST_STAT) == 0 && dbi->dbi_stats)
            nbits += static_cast<const uint32_t *>(dbi->dbi_stats)[kKeyCountWord];
        db->db_nbits = nbits;
        db->db_bits.assign(nbits / kWordBits + 1, 0);
    }
    return dbi;
}

int dbiClose(zoldb db, zolTagVal tag) {
    int dbix = dbiTagToDbix(db, tag);
    if (dbix < 0)
        return 0;
    dbiIndex dbi = db->_dbi[dbix];
    if (!dbi)
        return 0;
    // The slot is emptied first because close frees the index, and a later dbiOpen must not find
    // the old pointer.
    db->_dbi[dbix] = nullptr;
    return dbi->dbi_vec->close(dbi, 0);
}

const char *dbiName(dbiIndex dbi) { return zolTagGetName(dbi->dbi_zoltag); }

// --- timed calls ---------------------------------------------------------------

int dbiCopen(dbiIndex dbi, void *txnid, dbiCursor *dbcp, unsigned int flags) {
    return dbi->dbi_vec->copen(dbi, txnid, dbcp, flags);
}

int dbiCclose(dbiIndex dbi, dbiCursor dbc, unsigned int flags) {
    return dbi->dbi_vec->cclose(dbi, dbc, flags);
}

int dbiDel(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags) {
    zolop op = &dbi->dbi_zoldb->db_delops;
    zolswEnter(op, 0);
    int rc = dbi->dbi_vec->cdel(dbi, dbc, key, data, flags);
    zolswExit(op, data ? data->size : 0);
    return rc;
}

int dbiGet(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags) {
    zolop op = &dbi->dbi_zoldb->db_getops;
    zolswEnter(op, 0);
    int rc = dbi->dbi_vec->cget(dbi, dbc, key, data, flags);
    // A failed get counts no bytes, as the size is then no result.
    zolswExit(op, rc == 0 && data ? data->size : 0);
    return rc;
}

int dbiPut(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags) {
    zolop op = &dbi->dbi_zoldb->db_putops;
    zolswEnter(op, 0);
    int rc = dbi->dbi_vec->cput(dbi, dbc, key, data, flags);
    zolswExit(op, data ? data->size : 0);
    return rc;
}

int dbiCount(dbiIndex dbi, dbiCursor dbc, unsigned int *countp, unsigned int flags) {
    return dbi->dbi_vec->ccount(dbi, dbc, countp, flags);
}

int dbiSync(dbiIndex dbi, unsigned int flags) {
    if (dbi->dbi_zoldb && dbi->dbi_zoldb->db_nosync)
        return 0;
    return dbi->dbi_vec->sync(dbi, flags);
}

int dbiByteSwapped(dbiIndex dbi) {
    // -1 means not asked yet. Any answer but 1, an error included, is remembered as native order,
    // so the back end is asked once per open index.
    if (dbi->dbi_byteswapped == -1) {
        int rc = dbi->dbi_vec->byteswapped(dbi);
        dbi->dbi_byteswapped = rc == 1 ? 1 : 0;
    }
    return dbi->dbi_byteswapped;
}

int dbiStat(dbiIndex dbi, unsigned int flags) { return dbi->dbi_vec->stat(dbi, flags); }

uint32_t dbiRecordNumberIn(dbiIndex dbi, uint32_t stored) {
    return dbiByteSwapped(dbi) ? swap32(stored) : stored;
}

uint32_t dbiRecordNumberOut(dbiIndex dbi, uint32_t hdrNum) {
    return dbiByteSwapped(dbi) ? swap32(hdrNum) : hdrNum;
}

// --- checked-header bitmap -------------------------------------------------------

bool zoldbBitIsSet(zoldb db, uint32_t hdrNum) {
    // A number past the end of the bitmap counts as not checked. Inside it, record 70 is bit 6 of
    // word 2.
    if (!db || hdrNum >= db->db_nbits)
        return false;
    return (db->db_bits[hdrNum / kWordBits] >> (hdrNum % kWordBits)) & 1u;
}

void zoldbSetBit(zoldb db, uint32_t hdrNum) {
    if (!db || db->db_bits.empty())
        return;
    if (hdrNum >= db->db_nbits) {
        // Doubling keeps the bitmap from growing again at each new record: 2001 gives 4002,
        // rounded up to 4032 bits. The sum is done in 64 bits because twice a large record number
        // does not fit in 32.
        uint64_t nbits = 2 * static_cast<uint64_t>(hdrNum);
        nbits = (nbits + kWordBits - 1) / kWordBits * kWordBits;
        db->db_bits.resize(nbits / kWordBits + 1, 0);
        db->db_nbits = nbits;
    }
    db->db_bits[hdrNum / kWordBits] |= 1u << (hdrNum % kWordBits);
}
