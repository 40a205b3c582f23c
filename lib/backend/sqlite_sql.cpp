// SQL of the SQLite back end: statements prepared once per connection
// (table names quoted as identifiers, keys and values always bound), key
// binding by the index's key kind, and the step loop with its reports.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/backend/sqlite_internal.h"

namespace zolsql {

namespace {

// The SQL of each prepared statement; %w quotes the table name inside
// the double quotes of an identifier.
const char *const kStmtSql[STMT_COUNT_] = {
    "SELECT value FROM \"%w\" WHERE key=?;",
    "INSERT OR REPLACE INTO \"%w\" VALUES(?, ?);",
    "DELETE FROM \"%w\" WHERE key=? AND value=?;",
    "DELETE FROM \"%w\" WHERE key=?;",
    "SELECT key FROM \"%w\" ORDER BY key;",
};

// Binding a zero-length text or blob needs a pointer: NULL binds SQL NULL.
const char kEmpty[1] = {0};

// Only a result of exactly 1 counts as swapped; any other answer leaves the keys in the host's
// order.
bool swapped(dbiIndex dbi) { return dbiByteSwapped(dbi) == 1; }

// Copies instead of casting the pointer, since a record's bytes need not be aligned for T. It
// reads sizeof(T) bytes unconditionally, so the caller checks the key's size first.
template <typename T> T fromBytes(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

template <typename T> std::string toBytes(T v) {
    return std::string(reinterpret_cast<const char *>(&v), sizeof(v));
}

} // namespace

// The package index is picked by its tag, before its data type is looked at. A type that ends as
// None gets no column type from keyColumnType, so a new index of that type cannot be created.
KeyKind keyKindOf(zolTagVal tag) {
    if (tag == ZOLDBI_PACKAGES)
        return KeyKind::RecordNumber;
    switch (zolTagGetType(tag) & ZOLTAG_TYPE_MASK) {
    case ZOLTYPE_NULL:
    case ZOLTYPE_BIN:
        return KeyKind::Blob;
    case ZOLTYPE_STRING:
    case ZOLTYPE_STRING_ARRAY:
    case ZOLTYPE_I18NSTRING:
        return KeyKind::Text;
    case ZOLTYPE_CHAR:
    case ZOLTYPE_INT8:
        return KeyKind::U8;
    case ZOLTYPE_INT16:
        return KeyKind::U16;
    case ZOLTYPE_INT32:
        return KeyKind::I32;
    case ZOLTYPE_INT64:
        return KeyKind::I64;
    default:
        return KeyKind::None;
    }
}

// Holds a connection from sqlopen until sqlclose clears it. The key functions below use the result
// unchecked and so need an open index.
Conn *connOf(dbiIndex dbi) { return static_cast<Conn *>(dbi->dbi_db); }

// The connection owns the statement and hands out the same one each time, so a caller resets it
// after use and never finalises it. The entries of kStmtSql must stay in the order of the Stmt
// values that index them.
sqlite3_stmt *statement(Conn *c, Stmt which, const char *who) {
    if (c->stmts[which])
        return c->stmts[which];
    char *sql = sqlite3_mprintf(kStmtSql[which], c->table.c_str());
    sqlite3_stmt *st = nullptr;
    int rc = sql ? sqlite3_prepare_v2(c->db, sql, -1, &st, nullptr) : SQLITE_NOMEM;
    sqlite3_free(sql);
    if (rc != SQLITE_OK) {
        if (which == STMT_KEYS)
            zolLog(ZOLLOG_DEBUG, "cget(%s) sequential prepare %s (%d)\n", c->table.c_str(),
                   sqlite3_errmsg(c->db), rc);
        else
            zolLog(ZOLLOG_DEBUG, "%s(%s) prepare %s (%d)\n", who, c->table.c_str(),
                   sqlite3_errmsg(c->db), rc);
        sqlite3_finalize(st);
        return nullptr;
    }
    // Stored only on success, so a failed prepare is tried again at the next call.
    c->stmts[which] = st;
    return st;
}

// Has to run before sqlite3_close, which refuses with SQLITE_BUSY while prepared statements
// remain.
void finalizeAll(Conn *c) {
    for (sqlite3_stmt *&st : c->stmts) {
        if (!st)
            continue;
        // The result repeats the error of the statement's last run, if that failed, so it is
        // logged and the loop goes on.
        int rc = sqlite3_finalize(st);
        if (rc != SQLITE_OK)
            zolLog(ZOLLOG_DEBUG, "finalize %d\n", rc);
        st = nullptr;
    }
}

// An integer key must have exactly the width of its kind, while an empty text or blob is accepted
// even with null data. Texts and blobs are bound with SQLITE_TRANSIENT: SQLite takes its own copy,
// and the caller's buffer may change before the step.
int bindKey(dbiIndex dbi, sqlite3_stmt *st, int pos, const zolDBT *key) {
    if (!key || (key->size > 0 && !key->data))
        return 1;
    const void *p = key->size ? key->data : kEmpty;
    const int n = static_cast<int>(key->size);
    switch (connOf(dbi)->kind) {
    case KeyKind::RecordNumber:
    case KeyKind::I32: {
        if (key->size != sizeof(uint32_t))
            return 1;
        uint32_t v = fromBytes<uint32_t>(p);
        // The column holds the number itself, whatever the index's byte order. On a little-endian
        // host, the bytes 00 00 00 05 of a swapped index read as 0x05000000 and are stored as 5.
        if (swapped(dbi))
            v = __builtin_bswap32(v);
        // Stored as the files have always had them: signed 32-bit.
        return sqlite3_bind_int(st, pos, static_cast<int32_t>(v));
    }
    case KeyKind::U8:
        if (key->size != sizeof(uint8_t))
            return 1;
        return sqlite3_bind_int(st, pos, fromBytes<uint8_t>(p));
    case KeyKind::U16:
        if (key->size != sizeof(uint16_t))
            return 1;
        return sqlite3_bind_int(st, pos, fromBytes<uint16_t>(p));
    case KeyKind::I64: {
        if (key->size != sizeof(uint64_t))
            return 1;
        uint64_t v = fromBytes<uint64_t>(p);
        if (swapped(dbi))
            v = __builtin_bswap64(v);
        return sqlite3_bind_int64(st, pos, static_cast<sqlite3_int64>(v));
    }
    case KeyKind::Text:
        return sqlite3_bind_text(st, pos, static_cast<const char *>(p), n, SQLITE_TRANSIENT);
    case KeyKind::Blob:
        return sqlite3_bind_blob(st, pos, p, n, SQLITE_TRANSIENT);
    case KeyKind::None:
        break;
    }
    return 1;
}

// Reverses bindKey, so a key listed by a cursor can be bound again to fetch its value.
std::string columnKey(dbiIndex dbi, sqlite3_stmt *st, int col) {
    switch (connOf(dbi)->kind) {
    case KeyKind::RecordNumber:
    case KeyKind::I32: {
        // The cast keeps the low 32 bits, which undoes the signed storage: a stored -1 becomes
        // 0xffffffff again.
        uint32_t v = static_cast<uint32_t>(sqlite3_column_int64(st, col));
        return toBytes(swapped(dbi) ? __builtin_bswap32(v) : v);
    }
    case KeyKind::U8:
        return toBytes(static_cast<uint8_t>(sqlite3_column_int(st, col)));
    case KeyKind::U16:
        return toBytes(static_cast<uint16_t>(sqlite3_column_int(st, col)));
    case KeyKind::I64: {
        uint64_t v = static_cast<uint64_t>(sqlite3_column_int64(st, col));
        return toBytes(swapped(dbi) ? __builtin_bswap64(v) : v);
    }
    case KeyKind::Text: {
        const unsigned char *t = sqlite3_column_text(st, col);
        // Asked for after the text, because sqlite3_column_text may convert the value and the
        // length must be that of the converted form.
        int n = sqlite3_column_bytes(st, col);
        return t && n > 0 ? std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(n))
                          : std::string();
    }
    case KeyKind::Blob:
    case KeyKind::None:
        break;
    }
    // SQLite returns a null pointer for a zero-length blob, which becomes an empty key here.
    const void *b = sqlite3_column_blob(st, col);
    int n = sqlite3_column_bytes(st, col);
    return b && n > 0 ? std::string(static_cast<const char *>(b), static_cast<size_t>(n))
                      : std::string();
}

int step(sqlite3_stmt *st) {
    int rc = sqlite3_step(st);
    // The low byte is the primary code, so extended codes share its case: 517
    // (SQLITE_BUSY_SNAPSHOT) & 0xff is 5, SQLITE_BUSY. Callers still get the full code.
    switch (rc & 0xff) {
    case SQLITE_ROW:
    case SQLITE_DONE:
        return rc;
    case SQLITE_BUSY:
        // The busy handler has already waited as long as it may.
        fprintf(stderr, "sqlite3_step: BUSY %d\n", rc);
        return rc;
    case SQLITE_MISUSE:
        fprintf(stderr, "sqlite3_step: MISUSE %d\n", rc);
        return rc;
    case SQLITE_ERROR: {
        sqlite3 *db = sqlite3_db_handle(st);
        // With a null buffer getcwd allocates the result, hence the free below.
        char *cwd = getcwd(nullptr, 0);
        fprintf(stderr, "sqlite3_step: ERROR %d -- %s\n", rc, sqlite3_sql(st));
        fprintf(stderr, "              %s (%d)\n", sqlite3_errmsg(db), sqlite3_errcode(db));
        fprintf(stderr, "              cwd '%s'\n", cwd ? cwd : "");
        free(cwd);
        return rc;
    }
    default:
        fprintf(stderr, "sqlite3_step: rc %d\n", rc);
        return rc;
    }
}

int exec(Conn *c, const char *sql) {
    char *err = nullptr;
    int rc = sqlite3_exec(c->db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK)
        zolLog(ZOLLOG_DEBUG, "%s %s (%d)\n", sql, err ? err : sqlite3_errmsg(c->db), rc);
    sqlite3_free(err);
    return rc;
}

// Waiting for another process's lock happens here, through the busy handler. Setting inTxn is left
// to the callers that keep the transaction open.
int beginWrite(Conn *c) { return exec(c, "BEGIN IMMEDIATE TRANSACTION;"); }

int integrityCheck(Conn *c) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(c->db, "PRAGMA integrity_check;", -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        zolLog(ZOLLOG_ERR, _("cannot verify %s: %s\n"), c->path.c_str(), sqlite3_errmsg(c->db));
        sqlite3_finalize(st);
        return 1;
    }
    int bad = 0;
    // An intact file yields the single row "ok", a damaged one a row for each problem, so the loop
    // reads on after the first bad row.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const unsigned char *t = sqlite3_column_text(st, 0);
        std::string text = t ? reinterpret_cast<const char *>(t) : "";
        if (text != "ok") {
            zolLog(ZOLLOG_ERR, _("%s is damaged: %s\n"), c->path.c_str(), text.c_str());
            bad = 1;
        }
    }
    // A check that stopped early proves nothing about the rest of the file, so it counts as a
    // failure.
    if (rc != SQLITE_DONE) {
        zolLog(ZOLLOG_ERR, _("cannot verify %s: %s\n"), c->path.c_str(), sqlite3_errmsg(c->db));
        bad = 1;
    }
    sqlite3_finalize(st);
    return bad;
}

// sqlopen appends the name to the database directory to form the file's path. The ".." test looks
// anywhere in the name, so "a..b" is refused too.
bool nameIsSafe(const char *name) {
    return name && *name && !std::strchr(name, '/') && !std::strstr(name, "..");
}

} // namespace zolsql
