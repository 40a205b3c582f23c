// Pieces of the SQLite back end shared by its files: the connection of an
// open index with its prepared statements, key binding by the index's key
// kind, and the statement runner with its diagnostics.
//
// Each index is one SQLite file in the database directory holding one
// table of (key, value) rows and a 'db_info' table with the byte order of
// the machine that made it.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>

#include "lib/zoldb_internal.h"

namespace zolsql {

// How the keys of an index are stored, from the index tag's data type.
enum class KeyKind {
    RecordNumber, // the package index: 4-byte record numbers as integers
    Text,         // STRING, STRING_ARRAY, I18NSTRING
    Blob,         // NULL, BIN
    U8,           // CHAR, INT8
    U16,          // INT16
    I32,          // INT32
    I64,          // INT64
    None,         // a type no key column can hold
};

KeyKind keyKindOf(zolTagVal tag);

// The statements every connection keeps prepared.
enum Stmt : int {
    STMT_GET,     // the value of one key
    STMT_PUT,     // insert or replace one row
    STMT_DEL,     // delete the row of a key and an exact value
    STMT_DELKEY,  // delete the row of a key
    STMT_KEYS,    // every key in ascending order
    STMT_COUNT_,  // number of statements
};

// One open index: the connection, its table and what it keeps prepared.
struct Conn {
    sqlite3 *db = nullptr;
    std::string path;  // host path of the file
    std::string table; // the table name (the index's "subfile")
    KeyKind kind = KeyKind::None;
    bool inTxn = false;
    std::array<sqlite3_stmt *, STMT_COUNT_> stmts{};
    // Returned data the caller did not ask to own, valid until the next
    // call on this connection (reads without a cursor).
    std::string lastData;
};

Conn *connOf(dbiIndex dbi);

// The prepared statement of a kind, made on first use; NULL on failure
// (logged at debug level with who).
sqlite3_stmt *statement(Conn *c, Stmt which, const char *who);
// Finalises every prepared statement of the connection.
void finalizeAll(Conn *c);

// Binds a key at position pos by the index's key kind (a byte-swapped
// index has its integer keys reversed first). 0, SQLite's error, or 1 when
// the key does not fit the kind.
int bindKey(dbiIndex dbi, sqlite3_stmt *st, int pos, const zolDBT *key);
// The bytes of a key column as the layer above stores keys (integers in
// the index's byte order, texts without terminator).
std::string columnKey(dbiIndex dbi, sqlite3_stmt *st, int col);

// Steps a statement to its end or its first row: SQLITE_ROW, SQLITE_DONE,
// or an error written to standard error with the statement's text.
int step(sqlite3_stmt *st);
// Runs one SQL text without results; SQLite's result (the message is
// logged at debug level).
int exec(Conn *c, const char *sql);
// Starts a write transaction that takes the write lock at once, so that a
// writer never fails half-way on a lock another process holds.
int beginWrite(Conn *c);

// "PRAGMA integrity_check": 0 when the file is whole, else 1 (each
// problem logged as an error).
int integrityCheck(Conn *c);

// A table or file name that may be used for an index: not empty, no "/",
// no "..".
bool nameIsSafe(const char *name);

// Busy waits: one second per attempt, a warning each time, then give up.
inline constexpr int kBusyAttempts = 60;
inline constexpr int kBusySleepMs = 1000;

} // namespace zolsql

// The cursor operations of the vector (lib/backend/sqlite_cursor.cpp).
namespace zolsql {
int copen(dbiIndex dbi, void *txnid, dbiCursor *dbcp, unsigned int flags);
int cclose(dbiIndex dbi, dbiCursor dbc, unsigned int flags);
int cdel(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags);
int cget(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags);
int cput(dbiIndex dbi, dbiCursor dbc, zolDBT *key, zolDBT *data, unsigned int flags);
int ccount(dbiIndex dbi, dbiCursor dbc, unsigned int *countp, unsigned int flags);
// Hands returned bytes to a record: a copy the caller owns when it asked
// for one (ZOLDB_DBT_MALLOC), else the bytes of keep.
void giveBytes(zolDBT *rec, const std::string &bytes, std::string *keep);
} // namespace zolsql
