// The Berkeley DB back end: one database file per index in the database
// directory, opened in the handle's shared environment (a concurrent data
// store by default). The system's vector constants are translated here
// into the library's own numbers, which differ between its versions.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/backend/db3_internal.h"
#include "platform/zolsys.h"
#include "platform/zolsys_retry.h"

namespace {

constexpr int kBackend = ZOLDB_API_BDB;
// Name of the first region file of an environment; its presence in the home directory is taken to
// mean that an environment exists.
constexpr const char kEnvMarker[] = "/__db.001";

DB *dbOf(dbiIndex dbi) { return static_cast<DB *>(dbi->dbi_db); }
DBC *cursorOf(dbiCursor dbc) { return reinterpret_cast<DBC *>(dbc); }

// A record as the library sees it; data handed back stays the library's
// (or the cursor's) unless the caller asked to own it.
DBT toDBT(const zolDBT *z) {
    // Zeroed because the library expects unused fields to be 0; with no z the result is an empty
    // DBT in which the library returns its own memory.
    DBT d;
    std::memset(&d, 0, sizeof(d));
    if (z) {
        d.data = z->data;
        d.size = z->size;
        if (z->flags & ZOLDB_DBT_MALLOC)
            d.flags = DB_DBT_MALLOC;
        // Zero bytes from offset 0: the library then reads no overflow
        // page of the value.
        if (z->flags & ZOLDB_DBT_PARTIAL) {
            d.flags |= DB_DBT_PARTIAL;
            d.doff = 0;
            d.dlen = 0;
        }
    }
    return d;
}

void fromDBT(const DBT &d, zolDBT *z) {
    if (!z)
        return;
    z->data = d.data;
    z->size = d.size;
}

u_int32_t getFlags(unsigned int flags) {
    switch (flags) {
    case ZOLDB_SET:
        return DB_SET;
    case ZOLDB_NEXT:
        return DB_NEXT;
    default:
        return 0;
    }
}

int result(int rc) { return rc == DB_NOTFOUND ? ZOLDB_NOTFOUND : rc; }

bool exists(const std::string &path) { return zolsysAccess(path.c_str(), F_OK) == 0; }
bool writable(const std::string &path) { return zolsysAccess(path.c_str(), W_OK) == 0; }

// One lock per process on the first locked file of an environment.
int lockAttempts = 0;

// Returns 0 when the open may go on, 1 when it must fail. F_SETLK does not wait, so a lock held by
// another process shows up at once as a failure.
int lockFile(dbiIndex dbi, const char *dbhome) {
    DB *db = dbOf(dbi);
    int fd = -1;
    int rc = db->fd(db, &fd);
    if (rc || fd < 0)
        return 1;
    bool shared = (dbi->dbi_mode & O_ACCMODE) == O_RDONLY;
    struct flock lk;
    std::memset(&lk, 0, sizeof(lk));
    lk.l_type = shared ? F_RDLCK : F_WRLCK;
    lk.l_whence = SEEK_SET;
    if (zolsysFcntlLock(fd, F_SETLK, &lk) != 0) {
        // In a shared concurrent data store the library does its own locking between processes, so
        // a refused file lock is only a warning; with a private or no environment the open fails.
        bool tolerated = dbi->dbi_use_dbenv && (dbi->dbi_eflags & DB_INIT_CDB) &&
                         !(dbi->dbi_eflags & DB_PRIVATE);
        zolLog(tolerated ? ZOLLOG_WARNING : ZOLLOG_ERR, _("cannot get %s lock on %s/%s\n"),
               shared ? _("shared") : _("exclusive"), dbhome, dbi->dbi_file);
        return tolerated ? 0 : 1;
    }
    zolLog(ZOLLOG_DEBUG, "locked   db index       %s/%s\n", dbhome, dbi->dbi_file);
    return 0;
}

// The access-method setters of a new file; only options that are set
// are passed on. The first failure stops the open.
int configureNew(dbiIndex dbi, DB *db) {
    int rc = 0;
    // The setter has already run when its result arrives here, so later setters still execute
    // after a failure; the first error is the one reported and returned.
    auto call = [&](const char *name, int xx) {
        if (rc == 0 && xx)
            rc = db3Report(dbi, name, xx, true);
    };
    switch (dbi->dbi_type) {
    case DB_BTREE:
        if (dbi->dbi_bt_flags)
            call("db->set_bt_flags", db->set_flags(db, static_cast<u_int32_t>(dbi->dbi_bt_flags)));
        if (dbi->dbi_bt_minkey)
            call("db->set_bt_minkey", db->set_bt_minkey(db, static_cast<u_int32_t>(dbi->dbi_bt_minkey)));
        if (dbi->dbi_bt_compare_fcn)
            call("db->set_bt_compare", db->set_bt_compare(db, dbi->dbi_bt_compare_fcn));
        if (dbi->dbi_bt_dup_compare_fcn)
            call("db->set_dup_compare", db->set_dup_compare(db, dbi->dbi_bt_dup_compare_fcn));
        if (dbi->dbi_bt_prefix_fcn)
            call("db->set_bt_prefix", db->set_bt_prefix(db, dbi->dbi_bt_prefix_fcn));
        break;
    case DB_RECNO:
        if (dbi->dbi_re_delim)
            call("db->set_re_selim", db->set_re_delim(db, dbi->dbi_re_delim));
        if (dbi->dbi_re_len)
            call("db->set_re_len", db->set_re_len(db, static_cast<u_int32_t>(dbi->dbi_re_len)));
        if (dbi->dbi_re_pad)
            call("db->set_re_pad", db->set_re_pad(db, dbi->dbi_re_pad));
        if (dbi->dbi_re_source && *dbi->dbi_re_source)
            call("db->set_re_source", db->set_re_source(db, dbi->dbi_re_source));
        break;
    case DB_QUEUE:
        if (dbi->dbi_q_extentsize)
            call("db->set_q_extentsize",
                 db->set_q_extentsize(db, static_cast<u_int32_t>(dbi->dbi_q_extentsize)));
        break;
    default:
        if (dbi->dbi_h_ffactor)
            call("db->set_h_ffactor", db->set_h_ffactor(db, static_cast<u_int32_t>(dbi->dbi_h_ffactor)));
        if (dbi->dbi_h_nelem)
            call("db->set_h_nelem", db->set_h_nelem(db, static_cast<u_int32_t>(dbi->dbi_h_nelem)));
        if (dbi->dbi_h_flags)
            call("db->set_h_flags", db->set_flags(db, static_cast<u_int32_t>(dbi->dbi_h_flags)));
        if (dbi->dbi_h_hash_fcn)
            call("db->set_h_hash", db->set_h_hash(db, dbi->dbi_h_hash_fcn));
        if (dbi->dbi_h_dup_compare_fcn)
            call("db->set_dup_compare", db->set_dup_compare(db, dbi->dbi_h_dup_compare_fcn));
        break;
    }
    return rc;
}

int db3close(dbiIndex dbi, unsigned int flags);

// Works in stages: fit the flags to the access mode and to what is on disk, join the environment,
// create and configure the handle, open it, then lock. A failure once dbi exists goes through
// db3close, which frees dbi, so *dbip stays null unless 0 is returned.
int db3open(zoldb zdb, zolTagVal tag, dbiIndex *dbip) {
    if (dbip)
        *dbip = nullptr;
    const char *home = zoldbHomePath(zdb);
    std::string dbhome = db3Home(zdb);
    dbiIndex dbi = dbiConfigNew(zdb, tag);
    if (!dbi)
        return 1;
    dbi->dbi_vec = &db3vec;
    if (dbi->dbi_type == 0)
        dbi->dbi_type = DB_HASH;

    u_int32_t oflags = static_cast<u_int32_t>(dbi->dbi_oeflags | dbi->dbi_oflags) & ~DB_TRUNCATE;
    auto addOflag = [&](u_int32_t f) { oflags |= f; };
    bool readOnly = (dbi->dbi_mode & O_ACCMODE) == O_RDONLY;
    if (dbi->dbi_temporary) {
        oflags |= DB_CREATE;
        dbi->dbi_oeflags |= DB_CREATE;
        oflags &= ~DB_RDONLY;
        dbi->dbi_oflags &= ~DB_RDONLY;
    } else {
        if (readOnly)
            addOflag(DB_RDONLY);
        if (dbi->dbi_mode & O_CREAT) {
            oflags |= DB_CREATE;
            dbi->dbi_oeflags |= DB_CREATE;
        }
    }

    if (dbi->dbi_use_dbenv) {
        // Without write access to the directory no shared regions can be made there, so the
        // environment is given up unless it is private, and an index that is not temporary is
        // opened read-only.
        if (!writable(home)) {
            oflags &= ~DB_CREATE;
            if (!(dbi->dbi_eflags & DB_PRIVATE)) {
                dbi->dbi_oeflags &= ~(DB_CREATE | DB_THREAD);
                dbi->dbi_use_dbenv = 0;
            }
            if (dbi->dbi_temporary) {
                oflags |= DB_CREATE;
                dbi->dbi_oeflags |= DB_CREATE;
                oflags &= ~DB_RDONLY;
                dbi->dbi_oflags &= ~DB_RDONLY;
            } else {
                oflags |= DB_RDONLY;
                dbi->dbi_oflags |= DB_RDONLY;
            }
        } else if (!exists(home + std::string(kEnvMarker))) {
            dbi->dbi_oeflags |= DB_CREATE;
        } else if (!(dbi->dbi_eflags & DB_PRIVATE)) {
            dbi->dbi_oeflags &= ~(DB_CREATE | DB_THREAD);
        }
    }

    std::string file = dbhome + "/" + dbi->dbi_file;
    std::string zfile = std::string(home) + "/" + dbi->dbi_file;
    // The library rejects create together with read-only, so the file decides: a missing one is
    // created, an existing one is read. O_RDONLY | O_CREAT on an existing index thus ends with
    // DB_RDONLY alone.
    if ((oflags & DB_CREATE) && (oflags & DB_RDONLY)) {
        if (!exists(zfile))
            oflags &= ~DB_RDONLY;
        else
            oflags &= ~DB_CREATE;
    }
    // A file this open creates is as writable as its directory.
    bool fileWritable = exists(zfile) ? writable(zfile) : ((oflags & DB_CREATE) && writable(home));
    // dbi_oflags records whether writes are possible; db3copen consults it before asking for a
    // write cursor.
    if (!(oflags & DB_RDONLY) && fileWritable)
        dbi->dbi_oflags &= ~DB_RDONLY;
    else
        dbi->dbi_oflags |= DB_RDONLY;
    if (oflags & DB_RDONLY)
        dbi->dbi_verify_on_close = 0;

    // A new database holds only Packages; the other indexes are written
    // by the first package added. A reader finds such an index empty: it
    // gets a private in-memory database of its own, never locked, never
    // verified, and no file is made. A missing package index is still an
    // error (there is no database at all).
    if (readOnly && !dbi->dbi_temporary && tag != ZOLDBI_PACKAGES && !exists(zfile)) {
        dbi->dbi_temporary = 1;
        dbi->dbi_use_dbenv = 0;
        dbi->dbi_lockdbfd = 0;
        dbi->dbi_verify_on_close = 0;
        oflags = (oflags | DB_CREATE) & ~DB_RDONLY;
        if (dbi->dbi_type == DB_UNKNOWN)
            dbi->dbi_type = DB_HASH;
    }

    DB_ENV *env = nullptr;
    int rc = 0;
    if (dbi->dbi_use_dbenv) {
        rc = db3OpenEnv(dbi, dbhome, &env);
        if (rc) {
            // A failed db3OpenEnv has counted no user, so db3close must not release one; with the
            // flag cleared it leaves db_opens alone.
            dbi->dbi_use_dbenv = 0;
            dbi->dbi_verify_on_close = 0;
            db3close(dbi, 0);
            return rc;
        }
    }

    {
        char *o = dbiFlagsText(static_cast<int>(oflags), 0);
        char *oe = dbiFlagsText(dbi->dbi_oeflags, 1);
        zolLog(ZOLLOG_DEBUG, "opening  db index       %s/%s %s:%s mode=0x%x\n", home, dbi->dbi_file,
               o, oe, static_cast<unsigned>(dbi->dbi_mode));
        zolFree(o);
        zolFree(oe);
    }

    DB *db = nullptr;
    rc = db_create(&db, env, 0);
    if (rc || !db) {
        rc = db3Report(dbi, "db_create", rc ? rc : ENOMEM, true);
    } else {
        // Stored before the open because a handle must be closed even when its open fails, and
        // db3close finds it here.
        dbi->dbi_db = db;
        auto call = [&](const char *name, int xx) {
            if (rc == 0 && xx)
                rc = db3Report(dbi, name, xx, true);
        };
        // Inside an environment, allocator and cache belong to the environment and openEnvOnce
        // sets them; a standalone handle needs its own. The allocator also serves DB_DBT_MALLOC
        // data, which db3cdel releases with zolFree.
        if (!env) {
            call("db->set_alloc", db->set_alloc(db, zdb->db_malloc, zdb->db_realloc, zdb->db_free));
            if (dbi->dbi_cachesize > 0)
                call("db->set_cachesize",
                     db->set_cachesize(db, 0, static_cast<u_int32_t>(dbi->dbi_cachesize), 0));
        }
        if (dbi->dbi_lorder)
            call("db->set_lorder", db->set_lorder(db, dbi->dbi_lorder));
        if (dbi->dbi_pagesize)
            call("db->set_pagesize", db->set_pagesize(db, static_cast<u_int32_t>(dbi->dbi_pagesize)));
        if (rc == 0 && (oflags & DB_CREATE))
            rc = configureNew(dbi, db);
        if (rc == 0) {
            // A null path keeps the database in memory. Within an environment the bare name
            // suffices, as the library resolves it against the environment's home; without one the
            // full mapped path is needed.
            const char *path = nullptr;
            if (!dbi->dbi_temporary)
                path = dbi->dbi_use_dbenv ? dbi->dbi_file : file.c_str();
            rc = db->open(db, nullptr, path, nullptr, static_cast<DBTYPE>(dbi->dbi_type), oflags,
                          dbi->dbi_perms);
            // The library's own errors are negative and system errors positive, so a missing file
            // (ENOENT) is returned to the caller without a message.
            db3Report(dbi, "db->open", rc, rc < 0);
            if (rc == 0 && dbi->dbi_type == DB_UNKNOWN) {
                DBTYPE t;
                if (db->get_type(db, &t) == 0)
                    dbi->dbi_type = t;
            }
        }
    }

    // Without an environment each index that asks for it is locked. With one, only the first
    // attempt in the process locks, and the counter rises whatever the outcome, so later indexes
    // do not repeat a failed attempt.
    if (rc == 0 && dbi->dbi_lockdbfd && (!dbi->dbi_use_dbenv || lockAttempts++ == 0))
        rc = lockFile(dbi, home);

    if (rc) {
        dbi->dbi_verify_on_close = 0;
        db3close(dbi, 0);
        return rc;
    }
    *dbip = dbi;
    return 0;
}

// Order matters: the handle is closed before its environment, and verification comes last so that
// it reads what closing has flushed. Later steps run even after an error, the first error is
// returned, and dbi is freed in any case, so the caller must not touch it again.
int db3close(dbiIndex dbi, unsigned int) {
    zoldb zdb = dbi->dbi_zoldb;
    std::string dbhome = db3Home(zdb);
    int rc = 0;
    if (DB *db = dbOf(dbi)) {
        rc = db->close(db, 0);
        db3Report(dbi, "db->close", rc, rc != 0 && rc != ENOENT);
        dbi->dbi_db = nullptr;
        zolLog(ZOLLOG_DEBUG, "closed   db index       %s/%s\n", zoldbHomePath(zdb), dbi->dbi_file);
    }
    if (dbi->dbi_use_dbenv) {
        int xx = db3CloseEnv(dbi, dbhome);
        if (xx && rc == 0)
            rc = xx;
    }
    if (dbi->dbi_verify_on_close && !dbi->dbi_temporary) {
        int xx = db3Verify(dbi, dbhome);
        if (xx && rc == 0)
            rc = xx;
    }
    dbiConfigFree(dbi);
    return rc;
}

int db3sync(dbiIndex dbi, unsigned int flags) {
    DB *db = dbOf(dbi);
    if (!db)
        return 0;
    int rc = db->sync(db, flags);
    return db3Report(dbi, "db->sync", rc, rc != 0);
}

int db3copen(dbiIndex dbi, void *txnid, dbiCursor *dbcp, unsigned int flags) {
    DB *db = dbOf(dbi);
    u_int32_t f = 0;
    // Write cursors belong to a concurrent data store, where the library admits one at a time and
    // refuses writes through a plain cursor. Elsewhere, or on a read-only handle, the request is
    // quietly reduced to an ordinary cursor.
    if ((flags & ZOLDB_WRITECURSOR) && dbi->dbi_use_dbenv && (dbi->dbi_eflags & DB_INIT_CDB) &&
        !(dbi->dbi_oflags & DB_RDONLY))
        f = DB_WRITECURSOR;
    DBC *dbc = nullptr;
    int rc = db->cursor(db, static_cast<DB_TXN *>(txnid), &dbc, f);
    if (rc)
        return db3Report(dbi, "db->cursor", rc, true);
    // With nowhere to hand the cursor to, it is closed again, since an open one would keep its
    // locks.
    if (dbcp)
        *dbcp = reinterpret_cast<dbiCursor>(dbc);
    else
        dbc->close(dbc);
    return 0;
}

int db3cclose(dbiIndex dbi, dbiCursor dbc, unsigned int) {
    if (!dbc)
        return -2;
    DBC *c = cursorOf(dbc);
    int rc = c->close(c);
    return db3Report(dbi, "dbcursor->c_close", rc, rc != 0);
}

// Without a cursor the delete removes all records under the key, duplicates included; with one it
// removes just the record the cursor lands on.
int db3cdel(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int) {
    DBT k = toDBT(key);
    if (!dbc) {
        DB *db = dbOf(dbi);
        int rc = db->del(db, nullptr, &k, 0);
        return result(db3Report(dbi, "db->del", rc, rc != 0 && rc != DB_NOTFOUND));
    }
    DBC *c = cursorOf(dbc);
    DBT d = toDBT(data);
    // Position on the key first: the cursor deletes where it stands.
    int rc = c->get(c, &k, &d, DB_SET);
    if (rc)
        return result(db3Report(dbi, "dbcursor->c_get", rc, rc != DB_NOTFOUND));
    // The read served only to position the cursor, so a copy the library allocated is freed at
    // once and the caller's data is left untouched.
    if (d.flags & DB_DBT_MALLOC)
        zolFree(d.data);
    rc = c->del(c, 0);
    return result(db3Report(dbi, "dbcursor->c_del", rc, rc != 0));
}

// Without a cursor, flags is ignored and the key is looked up directly. With one, ZOLDB_NEXT makes
// the key an output as well, hence both are copied back, but only on success. A missing record
// gives ZOLDB_NOTFOUND without a message.
int db3cget(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags) {
    DBT k = toDBT(key);
    DBT d = toDBT(data);
    int rc;
    if (!dbc) {
        DB *db = dbOf(dbi);
        rc = db->get(db, nullptr, &k, &d, 0);
        db3Report(dbi, "db->get", rc, rc != 0 && rc != DB_NOTFOUND);
    } else {
        DBC *c = cursorOf(dbc);
        rc = c->get(c, &k, &d, getFlags(flags));
        db3Report(dbi, "dbcursor->c_get", rc, rc != 0 && rc != DB_NOTFOUND);
    }
    if (rc == 0) {
        fromDBT(k, key);
        fromDBT(d, data);
    }
    return result(rc);
}

// Without a cursor the pair is stored by its key and flags is ignored. With one, ZOLDB_KEYLAST
// adds it as the last duplicate of its key, unless the database sorts duplicates.
int db3cput(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags) {
    DBT k = toDBT(key);
    DBT d = toDBT(data);
    int rc;
    if (!dbc) {
        DB *db = dbOf(dbi);
        rc = db->put(db, nullptr, &k, &d, 0);
        db3Report(dbi, "db->put", rc, rc != 0);
    } else {
        DBC *c = cursorOf(dbc);
        rc = c->put(c, &k, &d, flags == ZOLDB_KEYLAST ? DB_KEYLAST : 0);
        db3Report(dbi, "dbcursor->c_put", rc, rc != 0);
    }
    return result(rc);
}

int db3ccount(dbiIndex dbi, dbiCursor dbc, unsigned int *countp, unsigned int) {
    if (!dbc)
        return -2;
    DBC *c = cursorOf(dbc);
    db_recno_t count = 0;
    int rc = c->count(c, &count, 0);
    if (rc)
        return db3Report(dbi, "dbcursor->c_count", rc, true);
    if (countp)
        *countp = count;
    return 0;
}

// 1 means the file's byte order differs from the host's, 0 that it matches or no handle is open; a
// failing library call returns its own code instead.
int db3byteswapped(dbiIndex dbi) {
    DB *db = dbOf(dbi);
    if (!db)
        return 0;
    int swapped = 0;
    int rc = db->get_byteswapped(db, &swapped);
    if (rc)
        return rc;
    return swapped ? 1 : 0;
}

int db3stat(dbiIndex dbi, unsigned int flags) {
    DB *db = dbOf(dbi);
    // The previous statistics are released first, as the library allocates a new block on each
    // call and dbi holds just one.
    dbi->dbi_stats = zolFree(dbi->dbi_stats);
    void *sp = nullptr;
    int rc = db->stat(db, nullptr, &sp, flags ? DB_FAST_STAT : 0);
    if (rc)
        return db3Report(dbi, "db->stat", rc, true);
    dbi->dbi_stats = sp;
    return 0;
}

} // namespace

// Hands error back unchanged so that callers can log and return in one expression; printit decides
// just whether a message appears, and 0 is never logged.
int db3Report(dbiIndex dbi, const char *call, int error, bool printit) {
    if (error && printit) {
        if (call)
            zolLog(ZOLLOG_ERR, _("db%d error(%d) from %s: %s\n"), kBackend, error, call,
                   db_strerror(error));
        else
            zolLog(ZOLLOG_ERR, _("db%d error(%d): %s\n"), kBackend, error, db_strerror(error));
    }
    (void)dbi;
    return error;
}

// Filled by position: the functions must keep the order of the fields in dbiVec. db3close and
// db3sync have the same signature, so swapping them would compile and misdirect calls.
const dbiVec db3vec = {
    4, 7, 25,
    db3open, db3close, db3sync, db3copen, db3cclose, db3cdel, db3cget, db3cput, db3ccount,
    db3byteswapped, db3stat,
};
