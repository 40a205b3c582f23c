// Prepared inserts and the writers that turn one package record into rows
// of its cache.
#pragma once

#include <sqlite3.h>

#include "plugins/repocache/cache_db.h"
#include "plugins/repocache/repo_package.h"

struct CacheStatements {
    sqlite3_stmt *package = nullptr;  // packages row (primary) or package id
    sqlite3_stmt *requires_ = nullptr;
    sqlite3_stmt *provides = nullptr;
    sqlite3_stmt *conflicts = nullptr;
    sqlite3_stmt *obsoletes = nullptr;
    sqlite3_stmt *files = nullptr;
    sqlite3_stmt *filelist = nullptr;
    sqlite3_stmt *changelog = nullptr;
};

bool primary_info_init(sqlite3 *db, CacheStatements &stmts, GError **error);
bool filelist_info_init(sqlite3 *db, CacheStatements &stmts, GError **error);
bool other_info_init(sqlite3 *db, CacheStatements &stmts, GError **error);
// Finalises every statement that exists (one function serves all kinds).
void info_clean(CacheStatements &stmts);
inline void primary_info_clean(CacheStatements &stmts) { info_clean(stmts); }
inline void filelist_info_clean(CacheStatements &stmts) { info_clean(stmts); }
inline void other_info_clean(CacheStatements &stmts) { info_clean(stmts); }

// Row failures are logged at critical level and the writers go on.
void db_write_package(sqlite3 *db, sqlite3_stmt *stmt, RepoPackage &package);
void db_write_package_id(sqlite3 *db, sqlite3_stmt *stmt, RepoPackage &package);
void db_write_dependency(sqlite3 *db, sqlite3_stmt *stmt, int64_t pkgKey,
                         const RepoDependency &dep, bool with_pre);
void db_write_package_file(sqlite3 *db, sqlite3_stmt *stmt, int64_t pkgKey,
                           const RepoPackageFile &file);
void db_write_filelists(sqlite3 *db, sqlite3_stmt *stmt, const RepoPackage &package);
void db_write_changelogs(sqlite3 *db, sqlite3_stmt *stmt, const RepoPackage &package);

void primary_write_package(sqlite3 *db, CacheStatements &stmts, RepoPackage &package);
void filelist_write_package(sqlite3 *db, CacheStatements &stmts, RepoPackage &package);
void other_write_package(sqlite3 *db, CacheStatements &stmts, RepoPackage &package);
