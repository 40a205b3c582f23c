// The cursor interface the database layer expects, over SQL: a cursor is
// a list of keys (one given key, or every key of the index in ascending
// order) read one value at a time, so that no statement holds a read lock
// between calls. A write cursor opens a write transaction and commits it
// when it closes.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/backend/sqlite_internal.h"

namespace zolsql {

namespace {

constexpr int kNotSupported = 22; // cursor count

struct Cursor {
    bool used = false;
    bool allKeys = false; // sequential reading
    bool began = false;   // this cursor opened the write transaction
    std::vector<std::string> keys;
    size_t pos = 0;
    std::string lastKey, lastData; // returned bytes the caller does not own
};

Cursor *cursorOf(dbiCursor dbc) { return reinterpret_cast<Cursor *>(dbc); }

// Clears the bindings and the state of a prepared statement after use, so
// that it holds no lock until the next call.
int finish(Conn *c, sqlite3_stmt *st, bool report) {
    int rc = sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (report && rc != SQLITE_OK)
        zolLog(ZOLLOG_DEBUG, "reset %d\n", rc);
    (void)c;
    return rc;
}

// The value of one key: 0 with its bytes, ZOLDB_NOTFOUND, or the error.
int fetchValue(dbiIndex dbi, const zolDBT *key, std::string *out) {
    Conn *c = connOf(dbi);
    sqlite3_stmt *st = statement(c, STMT_GET, "cget");
    if (!st)
        return SQLITE_ERROR;
    int rc = bindKey(dbi, st, 1, key);
    if (rc != SQLITE_OK)
        zolLog(ZOLLOG_DEBUG, "cget(%s)  key bind %s (%d)\n", c->table.c_str(), sqlite3_errmsg(c->db), rc);
    rc = step(st);
    int result;
    if (rc == SQLITE_ROW) {
        const void *b = sqlite3_column_blob(st, 0);
        int n = sqlite3_column_bytes(st, 0);
        out->assign(b && n > 0 ? static_cast<const char *>(b) : "", b && n > 0 ? static_cast<size_t>(n) : 0);
        result = 0;
    } else if (rc == SQLITE_DONE) {
        result = ZOLDB_NOTFOUND;
    } else {
        zolLog(ZOLLOG_DEBUG, "cget(%s) sql_step rc %d\n", c->table.c_str(), rc);
        result = rc;
    }
    // After a failed step the reset repeats its error; only a reset that
    // fails on its own is reported.
    bool stepped = rc == SQLITE_ROW || rc == SQLITE_DONE;
    int xx = finish(c, st, stepped);
    return stepped && xx != SQLITE_OK ? xx : result;
}

// Every key of the index in ascending order.
int listKeys(dbiIndex dbi, std::vector<std::string> *keys) {
    Conn *c = connOf(dbi);
    sqlite3_stmt *st = statement(c, STMT_KEYS, "cget");
    if (!st)
        return SQLITE_ERROR;
    int rc;
    while ((rc = step(st)) == SQLITE_ROW)
        keys->push_back(columnKey(dbi, st, 0));
    if (rc != SQLITE_DONE)
        zolLog(ZOLLOG_DEBUG, "cget(%s) sequential sql_step rc %d\n", c->table.c_str(), rc);
    finish(c, st, rc == SQLITE_DONE);
    return rc == SQLITE_DONE ? 0 : rc;
}

} // namespace

void giveBytes(zolDBT *rec, const std::string &bytes, std::string *keep) {
    if (!rec)
        return;
    rec->size = static_cast<uint32_t>(bytes.size());
    if (rec->flags & ZOLDB_DBT_MALLOC) {
        rec->data = nullptr;
        if (!bytes.empty()) {
            rec->data = zolMalloc(bytes.size());
            std::memcpy(rec->data, bytes.data(), bytes.size());
        }
        return;
    }
    *keep = bytes;
    rec->data = keep->data();
}

int copen(dbiIndex dbi, void *, dbiCursor *dbcp, unsigned int flags) {
    Conn *c = connOf(dbi);
    auto cur = std::make_unique<Cursor>();
    if (flags == ZOLDB_WRITECURSOR && !c->inTxn) {
        int rc = beginWrite(c);
        if (rc != SQLITE_OK)
            return rc;
        c->inTxn = true;
        cur->began = true;
    }
    dbiCursor dbc = reinterpret_cast<dbiCursor>(cur.release());
    if (!dbcp)
        return cclose(dbi, dbc, flags);
    *dbcp = dbc;
    return 0;
}

int cclose(dbiIndex dbi, dbiCursor dbc, unsigned int) {
    if (!dbc)
        return -2;
    std::unique_ptr<Cursor> cur(cursorOf(dbc));
    Conn *c = connOf(dbi);
    int rc = 0;
    // Only the writer that began the transaction ends it: a reader closing
    // meanwhile must not commit half of another cursor's writes.
    if (cur->began && c->inTxn) {
        c->inTxn = false;
        rc = exec(c, "COMMIT;");
    }
    return rc;
}

int cget(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags) {
    Conn *c = connOf(dbi);
    if (!dbc) {
        if (!key || key->size == 0)
            return ZOLDB_NOTFOUND;
        std::string value;
        int rc = fetchValue(dbi, key, &value);
        if (rc == 0)
            giveBytes(data, value, &c->lastData);
        return rc;
    }
    Cursor *cur = cursorOf(dbc);
    if (flags == ZOLDB_SET || !cur->used) {
        cur->used = true;
        cur->keys.clear();
        cur->pos = 0;
        cur->allKeys = false;
        // DB_NEXT on a fresh cursor starts at the first key, as a Berkeley
        // DB cursor does; what the key record still holds is not read.
        if (flags == ZOLDB_SET && key && key->size > 0 && key->data) {
            cur->keys.emplace_back(static_cast<const char *>(key->data), key->size);
        } else {
            cur->allKeys = true;
            int rc = listKeys(dbi, &cur->keys);
            if (rc)
                return rc;
        }
    }
    while (cur->pos < cur->keys.size()) {
        const std::string &k = cur->keys[cur->pos++];
        zolDBT kr{const_cast<char *>(k.data()), static_cast<uint32_t>(k.size()), 0};
        std::string value;
        int rc = fetchValue(dbi, &kr, &value);
        // A key removed since the list was made is passed over.
        if (rc == ZOLDB_NOTFOUND && cur->allKeys)
            continue;
        if (rc)
            return rc;
        if (cur->allKeys)
            giveBytes(key, k, &cur->lastKey);
        giveBytes(data, value, &cur->lastData);
        return 0;
    }
    return ZOLDB_NOTFOUND;
}

int cput(dbiIndex dbi, dbiCursor, zolDBT *key, zolDBT *data, unsigned int) {
    Conn *c = connOf(dbi);
    sqlite3_stmt *st = statement(c, STMT_PUT, "cput");
    if (!st)
        return SQLITE_ERROR;
    int rc = bindKey(dbi, st, 1, key);
    if (rc != SQLITE_OK) {
        zolLog(ZOLLOG_DEBUG, "cput(%s)  key bind %s (%d)\n", c->table.c_str(), sqlite3_errmsg(c->db), rc);
        finish(c, st, false);
        return rc;
    }
    static const char empty[1] = {0};
    const void *bytes = data && data->size && data->data ? data->data : empty;
    rc = sqlite3_bind_blob(st, 2, bytes, data ? static_cast<int>(data->size) : 0, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
        zolLog(ZOLLOG_DEBUG, "cput(%s) data bind %s (%d)\n", c->table.c_str(), sqlite3_errmsg(c->db), rc);
        finish(c, st, false);
        return rc;
    }
    rc = step(st);
    if (rc != SQLITE_DONE)
        zolLog(ZOLLOG_DEBUG, "cput(%s) sql_step rc %d\n", c->table.c_str(), rc);
    finish(c, st, rc == SQLITE_DONE);
    return rc == SQLITE_DONE ? 0 : rc;
}

int cdel(dbiIndex dbi, dbiCursor, zolDBT *key, zolDBT *data, unsigned int) {
    Conn *c = connOf(dbi);
    // Without a value the row of the key goes, whatever it holds.
    bool byValue = data && data->size > 0 && data->data;
    sqlite3_stmt *st = statement(c, byValue ? STMT_DEL : STMT_DELKEY, "cdel");
    if (!st)
        return SQLITE_ERROR;
    int rc = bindKey(dbi, st, 1, key);
    if (rc != SQLITE_OK) {
        zolLog(ZOLLOG_DEBUG, "cdel(%s) bind key %s (%d)\n", c->table.c_str(), sqlite3_errmsg(c->db), rc);
        finish(c, st, false);
        return rc;
    }
    if (byValue) {
        rc = sqlite3_bind_blob(st, 2, data->data, static_cast<int>(data->size), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) {
            zolLog(ZOLLOG_DEBUG, "cdel(%s) bind data %s (%d)\n", c->table.c_str(),
                   sqlite3_errmsg(c->db), rc);
            finish(c, st, false);
            return rc;
        }
    }
    rc = step(st);
    if (rc != SQLITE_DONE)
        zolLog(ZOLLOG_DEBUG, "cdel(%s) sql_step rc %d\n", c->table.c_str(), rc);
    finish(c, st, rc == SQLITE_DONE);
    if (rc != SQLITE_DONE)
        return rc;
    return sqlite3_changes(c->db) > 0 ? 0 : ZOLDB_NOTFOUND;
}

int ccount(dbiIndex, dbiCursor, unsigned int *, unsigned int) { return kNotSupported; }

} // namespace zolsql
