/*
 * Opens SQLite caches of package metadata, decides whether an existing one can be reused, and
 * provides the tables, triggers and indexes for three kinds of cache. db_open_cache returns a
 * handle just when the cache has to be filled, with its tables created by the callback it is
 * given. The db_info row ties a cache to a schema version and a metadata checksum, and
 * db_info_update writes it. That row marks the cache as complete, so it has to be written after
 * the data is loaded. Failures come back as false or a null handle with the SQLite message in a
 * GError.
 */
#include "plugins/repocache/cache_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Another process may be loading the same cache; wait for it rather than
// taking its lock for a broken cache.
constexpr int kBusyTimeoutMs = 10000;

// Stale lets db_open_cache delete and rebuild the file. Unreadable means an error has been set and
// the file must be left alone.
enum class CacheState { Current, Stale, Unreadable };

// The format must take one or two strings. With one "%s" the null arg2 is passed but not read. The
// message is formatted into the GError at once, so a later SQLite call may overwrite the
// sqlite3_errmsg text passed here.
void setError(GError **error, const char *format, const char *arg1, const char *arg2 = nullptr)
{
    g_set_error(error, db_error_quark(), 0, format, arg1, arg2);
}

// SQLite treats a name beginning "file:" as a URI, which could name
// another file or set open options; "./" keeps it a plain relative path.
std::string sqlitePath(const char *path)
{
    // For example, "file:a.sqlite" becomes "./file:a.sqlite", which is still the same file for the
    // stat and unlink calls that use the original path.
    if (std::strncmp(path, "file:", 5) == 0)
        return std::string("./") + path;
    return path;
}

// Only a cache that is plainly not ours, or not current, is thrown away;
// anything else (a lock held past the timeout, an I/O error) is reported.
bool regenerable(int rc)
{
    // The low byte of an extended result code is its primary code: 517 (SQLITE_BUSY_SNAPSHOT)
    // gives 5, SQLITE_BUSY, which is not regenerable. A missing db_info table is reported as
    // SQLITE_ERROR, so such a file is rebuilt.
    int primary = rc & 0xff;
    return primary == SQLITE_ERROR || primary == SQLITE_NOTADB;
}

// Sets error only together with Unreadable; db_open_cache relies on this to return null for both a
// current cache and a failure.
CacheState checkCache(sqlite3 *db, const char *checksum, GError **error)
{
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT dbversion, checksum FROM db_info", -1, &stmt, nullptr);
    // Stale is the starting answer, so a db_info table without a row (SQLITE_DONE), as left by an
    // interrupted load, leads to a rebuild.
    CacheState state = CacheState::Stale;
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        int version = sqlite3_column_int(stmt, 0);
        auto stored = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
        if (version == DBVERSION) {
            // A NULL checksum column gives a null pointer, which counts as a mismatch.
            if (stored && std::strcmp(stored, checksum) == 0)
                state = CacheState::Current;
            else
                g_message("sqlite cache needs updating, reading in metadata");
        } else {
            g_message("Warning: cache file is version %d, we need %d, will regenerate", version,
                      DBVERSION);
        }
    } else if (rc != SQLITE_DONE && !regenerable(rc)) {
        // The message is read before the finalize below, which may change the handle's error
        // state.
        setError(error, "Can not open SQL database: %s", sqlite3_errmsg(db));
        state = CacheState::Unreadable;
    }
    // Also reached when the prepare failed; stmt is then null and finalizing it does nothing.
    sqlite3_finalize(stmt);
    return state;
}

// On failure *db may still hold a handle, which carries the error message; the caller has to close
// it either way.
bool openDatabase(const std::string &path, sqlite3 **db)
{
    // One caller at a time uses a handle (the interpreter lock is held), so
    // SQLite's per-call locking is only overhead on millions of inserts.
    if (sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                              SQLITE_OPEN_NOMUTEX,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(*db, kBusyTimeoutMs);
        return true;
    }
    return false;
}

bool createDependencyTables(sqlite3 *db, GError **error)
{
    // The same four names appear in indexDependencyTables and in the removals trigger, so a table
    // added here is needed in both places too.
    static const char *const kTables[] = {"requires", "provides", "conflicts", "obsoletes"};
    for (const char *table : kTables) {
        // Only requires gets the extra "pre" column; for the other three tables the second
        // placeholder is filled with an empty string.
        bool isRequires = std::strcmp(table, "requires") == 0;
        char *sql = g_strdup_printf(
            "CREATE TABLE %s (  name TEXT,  flags TEXT,  epoch TEXT,  version TEXT,  release "
            "TEXT,  pkgKey INTEGER %s)",
            table, isRequires ? ", pre BOOLEAN DEFAULT FALSE" : "");
        bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        g_free(sql);
        if (!ok) {
            setError(error, "Can not create %s table: %s", table, sqlite3_errmsg(db));
            return false;
        }
    }
    return true;
}

bool indexDependencyTables(sqlite3 *db, GError **error)
{
    static const char *const kTables[] = {"requires", "provides", "conflicts", "obsoletes"};
    for (const char *table : kTables) {
        // For requires this makes the index "pkgrequires" on pkgKey, and the statement further
        // down makes "requiresname" on name.
        char *sql = g_strdup_printf("CREATE INDEX IF NOT EXISTS pkg%s on %s (pkgKey)", table, table);
        bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        g_free(sql);
        if (!ok) {
            setError(error, "Can not create index on %s table: %s", table, sqlite3_errmsg(db));
            return false;
        }
        // conflicts and obsoletes get no index on name, only the one on pkgKey.
        if (std::strcmp(table, "requires") != 0 && std::strcmp(table, "provides") != 0)
            continue;
        sql = g_strdup_printf("CREATE INDEX IF NOT EXISTS %sname ON %s (name)", table, table);
        ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        g_free(sql);
        if (!ok) {
            setError(error, "Can not create %sname index: %s", table, sqlite3_errmsg(db));
            return false;
        }
    }
    return true;
}

// One statement and the message for its failure; error_format must hold exactly one "%s", which
// db_exec fills with SQLite's error text.
struct SchemaStep {
    const char *sql;
    const char *error_format;
};

// Runs the steps in array order and stops at the first failure. Steps already done are not rolled
// back here.
template <size_t N>
bool runSteps(sqlite3 *db, const SchemaStep (&steps)[N], GError **error)
{
    for (const SchemaStep &step : steps)
        if (!db_exec(db, step.sql, step.error_format, error))
            return false;
    return true;
}

}  // namespace

GQuark db_error_quark()
{
    static GQuark quark;
    // GLib uses 0 for "no quark", so zero serves as the not yet created mark. GLib keeps the
    // pointer it is given, which is why the string must be a literal.
    if (!quark)
        quark = g_quark_from_static_string("kiv_db_error");
    return quark;
}

bool db_exec(sqlite3 *db, const char *sql, const char *error_format, GError **error)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    setError(error, error_format, sqlite3_errmsg(db));
    return false;
}

std::string db_cache_file_name(const char *metadata_filename)
{
    return std::string(metadata_filename) + ".sqlite";
}

// Returns a handle that the caller must fill and close. Null means either that the cache is
// current, with error left unset, or that something failed, with error set, so a caller has to
// look at error to tell them apart.
sqlite3 *db_open_cache(const char *path, const char *checksum, CreateTablesFn create_tables,
                       GError **error)
{
    const std::string dbPath = sqlitePath(path);
    struct stat st;
    // Taken before the open, which creates a missing file and would make every cache look like an
    // existing one.
    bool exists = ::stat(path, &st) == 0;

    sqlite3 *db = nullptr;
    if (!openDatabase(dbPath, &db)) {
        // SQLite can hand out a handle even when opening fails, so it is closed before the second
        // attempt.
        sqlite3_close(db);
        db = nullptr;
        ::unlink(path);
    } else if (exists) {
        CacheState state = checkCache(db, checksum, error);
        sqlite3_close(db);
        db = nullptr;
        if (state != CacheState::Stale)
            return nullptr;  // current, or an error to report
        ::unlink(path);
    }

    // A newly created file keeps its first handle and skips this open; a failed open or a stale
    // cache arrives here with db null.
    if (!db && !openDatabase(dbPath, &db)) {
        setError(error, "Can not open SQL database: %s", sqlite3_errmsg(db));
        sqlite3_close(db);
        return nullptr;
    }

    // A cache that is cut short is rebuilt on the next call, so nothing in
    // it needs to reach the disk early. Set before the schema is created,
    // so that its statements, each a transaction of its own, do not each
    // wait for the disk either.
    sqlite3_exec(db, "PRAGMA synchronous = 0", nullptr, nullptr, nullptr);
    // From its first table to its db_info row the cache stays locked, so a
    // second caller waits (the busy timeout) instead of finding tables
    // without a db_info row, taking the cache for a failed one and deleting
    // it while it is loaded. The lock goes with the handle; nothing of it
    // is stored in the file.
    sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
    // db_info comes first but stays empty until db_info_update, so a load that stops in between
    // leaves a cache that checkCache finds stale.
    if (!db_exec(db, "CREATE TABLE db_info (dbversion INTEGER, checksum TEXT)",
                 "Can not create db_info table: %s", error) ||
        !create_tables(db, error)) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool db_create_primary_tables(sqlite3 *db, GError **error)
{
    static const SchemaStep kTables[] = {
        {"CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT,  name TEXT,  arch "
         "TEXT,  version TEXT,  epoch TEXT,  release TEXT,  summary TEXT,  description TEXT,  "
         "url TEXT,  time_file INTEGER,  time_build INTEGER,  zol_license TEXT,  zol_vendor "
         "TEXT,  zol_group TEXT,  zol_buildhost TEXT,  zol_sourcezol TEXT,  zol_header_start "
         "INTEGER,  zol_header_end INTEGER,  zol_packager TEXT,  size_package INTEGER,  "
         "size_installed INTEGER,  size_archive INTEGER,  location_href TEXT,  location_base "
         "TEXT,  checksum_type TEXT)",
         "Can not create packages table: %s"},
        {"CREATE TABLE files (  name TEXT,  type TEXT,  pkgKey INTEGER)",
         "Can not create files table: %s"},
    };
    // Deleting a packages row also removes its rows in files and the four dependency tables, so
    // callers need not clean those up themselves.
    static const SchemaStep kTrigger[] = {
        {"CREATE TRIGGER removals AFTER DELETE ON packages  BEGIN    DELETE FROM files WHERE "
         "pkgKey = old.pkgKey;    DELETE FROM requires WHERE pkgKey = old.pkgKey;    DELETE "
         "FROM provides WHERE pkgKey = old.pkgKey;    DELETE FROM conflicts WHERE pkgKey = "
         "old.pkgKey;    DELETE FROM obsoletes WHERE pkgKey = old.pkgKey;  END;",
         "Can not create removals trigger: %s"},
    };
    return runSteps(db, kTables, error) && createDependencyTables(db, error) &&
           runSteps(db, kTrigger, error);
}

// Kept apart from table creation so that rows can be loaded first; building an index once costs
// less than updating it on each insert. IF NOT EXISTS makes a repeated call harmless.
bool db_index_primary_tables(sqlite3 *db, GError **error)
{
    static const SchemaStep kIndexes[] = {
        {"CREATE INDEX IF NOT EXISTS packagename ON packages (name)",
         "Can not create packagename index: %s"},
        {"CREATE INDEX IF NOT EXISTS packageId ON packages (pkgId)",
         "Can not create packageId index: %s"},
        {"CREATE INDEX IF NOT EXISTS filenames ON files (name)",
         "Can not create filenames index: %s"},
        {"CREATE INDEX IF NOT EXISTS pkgfiles ON files (pkgKey)",
         "Can not create index on files table: %s"},
    };
    return runSteps(db, kIndexes, error) && indexDependencyTables(db, error);
}

// The three schemas each create a table named packages without IF NOT EXISTS, so each needs a
// database file of its own.
bool db_create_filelist_tables(sqlite3 *db, GError **error)
{
    static const SchemaStep kSteps[] = {
        {"CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT)",
         "Can not create packages table: %s"},
        {"CREATE TABLE filelist (  pkgKey INTEGER,  dirname TEXT,  filenames TEXT,  filetypes "
         "TEXT)",
         "Can not create filelist table: %s"},
        {"CREATE TRIGGER remove_filelist AFTER DELETE ON packages  BEGIN    DELETE FROM filelist "
         "WHERE pkgKey = old.pkgKey;  END;",
         "Can not create remove_filelist trigger: %s"},
    };
    return runSteps(db, kSteps, error);
}

bool db_index_filelist_tables(sqlite3 *db, GError **error)
{
    // The index name pkgId is also used by db_index_other_tables, which works because index names
    // need only be unique within one database.
    static const SchemaStep kSteps[] = {
        {"CREATE INDEX IF NOT EXISTS keyfile ON filelist (pkgKey)",
         "Can not create keyfile index: %s"},
        {"CREATE INDEX IF NOT EXISTS pkgId ON packages (pkgId)", "Can not create pkgId index: %s"},
        {"CREATE INDEX IF NOT EXISTS dirnames ON filelist (dirname)",
         "Can not create dirnames index: %s"},
    };
    return runSteps(db, kSteps, error);
}

bool db_create_other_tables(sqlite3 *db, GError **error)
{
    static const SchemaStep kSteps[] = {
        {"CREATE TABLE packages (  pkgKey INTEGER PRIMARY KEY,  pkgId TEXT)",
         "Can not create packages table: %s"},
        {"CREATE TABLE changelog (  pkgKey INTEGER,  author TEXT,  date INTEGER,  changelog "
         "TEXT)",
         "Can not create changelog table: %s"},
        {"CREATE TRIGGER remove_changelogs AFTER DELETE ON packages  BEGIN    DELETE FROM "
         "changelog WHERE pkgKey = old.pkgKey;  END;",
         "Can not create remove_changelogs trigger: %s"},
    };
    return runSteps(db, kSteps, error);
}

bool db_index_other_tables(sqlite3 *db, GError **error)
{
    static const SchemaStep kSteps[] = {
        {"CREATE INDEX IF NOT EXISTS keychange ON changelog (pkgKey)",
         "Can not create keychange index: %s"},
        {"CREATE INDEX IF NOT EXISTS pkgId ON packages (pkgId)", "Can not create pkgId index: %s"},
    };
    return runSteps(db, kSteps, error);
}

// Adds to ids without clearing it first. After a failure, the entries read up to that point remain
// in it.
bool db_read_package_ids(sqlite3 *db, PackageIds &ids, GError **error)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT pkgId, pkgKey FROM packages", -1, &stmt, nullptr) !=
        SQLITE_OK) {
        setError(error, "Can not prepare SQL clause: %s", sqlite3_errmsg(db));
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto id = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        // Rows whose pkgId is NULL are skipped.
        if (id)
            ids.emplace(id, sqlite3_column_int(stmt, 1));
    }
    // The loop ends on any code but SQLITE_ROW; only SQLITE_DONE means that the whole table was
    // read.
    bool ok = rc == SQLITE_DONE;
    if (!ok)
        setError(error, "Error reading from SQL: %s", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return ok;
}

// Inserts a row rather than replacing one, while checkCache reads just the first, so this is meant
// to be called once per new cache.
bool db_info_update(sqlite3 *db, const char *checksum, GError **error)
{
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "INSERT INTO db_info (dbversion, checksum) VALUES (?, ?)", -1,
                                &stmt, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int(stmt, 1, DBVERSION);
        // SQLITE_STATIC makes SQLite use the caller's string without copying it; the statement is
        // finalized before this function returns, so the string need only last for the call.
        sqlite3_bind_text(stmt, 2, checksum, -1, SQLITE_STATIC);
        rc = sqlite3_step(stmt);
    }
    // An INSERT returns no rows, so success is SQLITE_DONE; a failed prepare skips the binding and
    // ends here with its own code.
    bool ok = rc == SQLITE_DONE;
    if (!ok)
        setError(error, "Can not update dbinfo table: %s", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return ok;
}
