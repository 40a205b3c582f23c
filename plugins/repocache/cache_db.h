// The SQLite cache databases: opening and validating a cache, the schema of
// the three kinds, the package-id read-back and the db_info row. The tables,
// indexes and triggers are read by the front end with plain SQL, so their
// texts must not change.
#pragma once

#include <glib.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>

constexpr int DBVERSION = 10;

// Error domain "kiv_db_error".
GQuark db_error_quark();

using CreateTablesFn = bool (*)(sqlite3 *db, GError **error);

// The metadata file name followed by ".sqlite".
std::string db_cache_file_name(const char *metadata_filename);

// An open cache with empty tables, ready to load; NULL without error when
// the cache is already current; NULL with error on failure.
sqlite3 *db_open_cache(const char *path, const char *checksum, CreateTablesFn create_tables,
                       GError **error);

bool db_create_primary_tables(sqlite3 *db, GError **error);
bool db_create_filelist_tables(sqlite3 *db, GError **error);
bool db_create_other_tables(sqlite3 *db, GError **error);
bool db_index_primary_tables(sqlite3 *db, GError **error);
bool db_index_filelist_tables(sqlite3 *db, GError **error);
bool db_index_other_tables(sqlite3 *db, GError **error);

using PackageIds = std::unordered_map<std::string, int64_t>;
// pkgId -> pkgKey of every cached package; false with error when the query
// cannot be prepared or a step fails (ids holds what was read so far).
bool db_read_package_ids(sqlite3 *db, PackageIds &ids, GError **error);

bool db_info_update(sqlite3 *db, const char *checksum, GError **error);

// Runs one statement; on failure sets the error from a format whose only
// conversion is SQLite's message.
bool db_exec(sqlite3 *db, const char *sql, const char *error_format, GError **error);
