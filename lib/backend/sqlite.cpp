// The SQLite back end: every index is its own SQLite file in the database
// directory, opened by its full path (the process never changes its root
// for it), with one (key, value) table and a 'db_info' row recording the
// byte order of the machine that created it. Writers take the write lock
// when their cursor opens; a busy file is waited for, within a limit.
#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/backend/sqlite_internal.h"
#include "platform/zolsys.h"

using namespace zolsql;

namespace {

constexpr int kInvalid = 22; // EINVAL: the file cannot be opened
constexpr int kStatWords = 17;
constexpr int kKeyCountWord = 3;
constexpr long kUnknownKeyCount = 4096;
constexpr uint32_t kEndianProbe = 0x11223344;
constexpr int kLowByte = 0xff;

int firstByteOfProbe() {
    unsigned char b[sizeof(kEndianProbe)];
    std::memcpy(b, &kEndianProbe, sizeof(b));
    return b[0];
}

int busyWait(void *arg, int count) {
    auto *c = static_cast<Conn *>(arg);
    if (count >= kBusyAttempts)
        return 0;
    zolLog(ZOLLOG_WARNING, _("Unable to get lock on db %s, retrying... (%d)\n"), c->table.c_str(),
           count);
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusySleepMs));
    return 1;
}

const char *keyColumnType(KeyKind kind) {
    switch (kind) {
    case KeyKind::RecordNumber:
        return "int UNIQUE PRIMARY KEY";
    case KeyKind::Text:
        return "text UNIQUE";
    case KeyKind::Blob:
        return "blob UNIQUE";
    case KeyKind::U8:
    case KeyKind::U16:
    case KeyKind::I32:
    case KeyKind::I64:
        return "int UNIQUE";
    case KeyKind::None:
        break;
    }
    return nullptr;
}

// 1 when the index table exists, 0 when not, -1 (with *rcp) on failure.
int tableExists(Conn *c, int *rcp) {
    sqlite3_stmt *st = nullptr;
    *rcp = sqlite3_prepare_v2(c->db, "SELECT name FROM 'sqlite_master' WHERE type='table' and name=?;",
                              -1, &st, nullptr);
    if (*rcp == SQLITE_OK)
        *rcp = sqlite3_bind_text(st, 1, c->table.c_str(), -1, SQLITE_TRANSIENT);
    int found = -1;
    if (*rcp == SQLITE_OK) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            found = 1;
        else if (rc == SQLITE_DONE)
            found = 0;
        else
            *rcp = rc;
    }
    sqlite3_finalize(st);
    return found;
}

// Creates the index table and 'db_info' with its row; 0 or the failure.
int createTables(Conn *c, bool temporary) {
    const char *type = keyColumnType(c->kind);
    if (!type)
        return 1;
    const char *tmp = temporary ? "TEMPORARY " : "";
    char *sql = sqlite3_mprintf("CREATE %sTABLE \"%w\" (key %s, value %s);", tmp, c->table.c_str(),
                                type, "blob");
    int rc = exec(c, sql);
    sqlite3_free(sql);
    if (rc == SQLITE_OK) {
        sql = sqlite3_mprintf("CREATE %sTABLE 'db_info' (endian TEXT);", tmp);
        rc = exec(c, sql);
        sqlite3_free(sql);
    }
    if (rc == SQLITE_OK) {
        sql = sqlite3_mprintf("INSERT INTO 'db_info' values('%d');", firstByteOfProbe());
        rc = exec(c, sql);
        sqlite3_free(sql);
    }
    return rc;
}

// Makes the tables of a new file. Two processes opening a new database at
// once must not both create them: the check is repeated under the write
// lock.
int initTables(Conn *c, bool temporary) {
    int rc = 0;
    int found = tableExists(c, &rc);
    if (found < 0)
        return rc;
    if (found == 1)
        return 0;
    if (keyColumnType(c->kind) == nullptr)
        return 1;
    if (temporary)
        return createTables(c, true);
    rc = beginWrite(c);
    if (rc != SQLITE_OK)
        return rc;
    found = tableExists(c, &rc);
    if (found == 0)
        rc = createTables(c, false);
    if (found < 0 || rc != SQLITE_OK) {
        exec(c, "ROLLBACK;");
        return rc ? rc : 1;
    }
    return exec(c, "COMMIT;");
}

int sqlclose(dbiIndex dbi, unsigned int flags);

int sqlopen(zoldb db, zolTagVal tag, dbiIndex *dbip) {
    if (dbip)
        *dbip = nullptr;
    dbiIndex dbi = dbiConfigNew(db, tag);
    if (!dbi)
        return 1;
    dbi->dbi_vec = &sqlitevec;
    if (!nameIsSafe(dbi->dbi_file)) {
        zolLog(ZOLLOG_ERR, _("invalid index file name \"%s\"\n"), dbi->dbi_file ? dbi->dbi_file : "");
        dbiConfigFree(dbi);
        return kInvalid;
    }
    zolFree(dbi->dbi_subfile);
    dbi->dbi_subfile = zolStrdup(dbi->dbi_file);
    dbi->dbi_mode = O_RDWR;

    auto c = std::make_unique<Conn>();
    c->table = dbi->dbi_subfile;
    c->kind = keyKindOf(tag);
    std::string home = zoldbHomePath(db);
    c->path = zolsysMapPath((home + "/" + dbi->dbi_file).c_str());
    zolLog(ZOLLOG_DEBUG, "opening  sql db         %s (%s) mode=0x%x\n", c->path.c_str(),
           c->table.c_str(), static_cast<unsigned>(dbi->dbi_mode));

    int rc = sqlite3_open_v2(c->path.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    if (rc != SQLITE_OK) {
        zolLog(ZOLLOG_ERR, _("Unable to open database: %s\n"),
               c->db ? sqlite3_errmsg(c->db) : sqlite3_errstr(rc));
        sqlite3_close(c->db);
        dbiConfigFree(dbi);
        return kInvalid;
    }
    sqlite3_busy_handler(c->db, busyWait, c.get());
    dbi->dbi_db = c.release();

    Conn *conn = connOf(dbi);
    rc = initTables(conn, tag == ZOLDBI_DEPENDS);
    if (rc != 0) {
        zolLog(ZOLLOG_WARNING, _("Unable to initDB %s (%d)\n"), sqlite3_errmsg(conn->db), rc);
        dbi->dbi_verify_on_close = 0;
        sqlclose(dbi, 0);
        return rc;
    }
    if (dbi->dbi_no_fsync)
        (void)exec(conn, "PRAGMA synchronous = OFF;");
    // A database being rebuilt is made durable once, file by file, before
    // it replaces the old one; until then a crash only leaves it unused,
    // so it needs neither flushes nor a journal on disk.
    if (_zoldb_rebuilding || db->db_nosync) {
        (void)exec(conn, "PRAGMA synchronous = OFF;");
        (void)exec(conn, "PRAGMA journal_mode = MEMORY;");
    }
    *dbip = dbi;
    return 0;
}

int sqlclose(dbiIndex dbi, unsigned int) {
    Conn *c = connOf(dbi);
    int rc = 0;
    if (c) {
        if (c->inTxn) {
            rc = exec(c, "COMMIT;");
            c->inTxn = false;
        }
        if (dbi->dbi_verify_on_close && !dbi->dbi_temporary && integrityCheck(c) && rc == 0)
            rc = 1;
        finalizeAll(c);
        int xx = sqlite3_close(c->db);
        if (xx != SQLITE_OK && rc == 0)
            rc = xx;
        zolLog(ZOLLOG_DEBUG, "closed   sql db         %s\n", c->table.c_str());
        std::unique_ptr<Conn> owner(c);
        dbi->dbi_db = nullptr;
    }
    dbiConfigFree(dbi);
    return rc;
}

int sqlsync(dbiIndex dbi, unsigned int) {
    Conn *c = connOf(dbi);
    if (!c || !c->inTxn)
        return 0;
    c->inTxn = false;
    int rc = exec(c, "COMMIT;");
    if (rc != SQLITE_OK)
        return rc;
    rc = beginWrite(c);
    if (rc == SQLITE_OK)
        c->inTxn = true;
    return rc;
}

int sqlbyteswapped(dbiIndex dbi) {
    Conn *c = connOf(dbi);
    char **rows = nullptr;
    char *err = nullptr;
    int nrows = 0, ncols = 0;
    int rc = sqlite3_get_table(c->db, "SELECT endian FROM 'db_info';", &rows, &nrows, &ncols, &err);
    int swapped = 0;
    if (rc != SQLITE_OK) {
        zolLog(ZOLLOG_DEBUG, "db_info failed %s (%d)\n", err ? err : "", rc);
        zolLog(ZOLLOG_WARNING, _("Unable to determine DB endianess.\n"));
    } else if (nrows < 1 || ncols < 1 || !rows[ncols]) {
        zolLog(ZOLLOG_WARNING, _("Unable to determine DB endianess.\n"));
    } else {
        long mark = std::strtol(rows[ncols], nullptr, 10);
        // The mark is the creating machine's first byte of the probe.
        swapped = (mark & kLowByte) != firstByteOfProbe() ? 1 : 0;
    }
    sqlite3_free(err);
    sqlite3_free_table(rows);
    return swapped;
}

int sqlstat(dbiIndex dbi, unsigned int) {
    Conn *c = connOf(dbi);
    zolFree(dbi->dbi_stats);
    auto *words = static_cast<uint32_t *>(zolCalloc(kStatWords, sizeof(uint32_t)));
    dbi->dbi_stats = words;
    char *sql = sqlite3_mprintf("SELECT COUNT(*) FROM \"%w\";", c->table.c_str());
    char **rows = nullptr;
    char *err = nullptr;
    int nrows = 0, ncols = 0;
    int rc = sqlite3_get_table(c->db, sql, &rows, &nrows, &ncols, &err);
    sqlite3_free(sql);
    long nkeys = kUnknownKeyCount;
    if (rc != SQLITE_OK) {
        zolLog(ZOLLOG_DEBUG, "stat failed %s (%d)\n", err ? err : "", rc);
    } else if (nrows >= 1 && ncols >= 1 && rows[ncols]) {
        nkeys = std::strtol(rows[ncols], nullptr, 10);
        zolLog(ZOLLOG_DEBUG, "  stat on %s nkeys %ld\n", c->table.c_str(), nkeys);
        if (nkeys < 0)
            nkeys = kUnknownKeyCount;
    }
    words[kKeyCountWord] = static_cast<uint32_t>(nkeys);
    sqlite3_free(err);
    sqlite3_free_table(rows);
    return rc;
}

} // namespace

const dbiVec sqlitevec = {
    0, 0, 0,
    sqlopen, sqlclose, sqlsync, zolsql::copen, zolsql::cclose, zolsql::cdel, zolsql::cget,
    zolsql::cput, zolsql::ccount, sqlbyteswapped, sqlstat,
};
