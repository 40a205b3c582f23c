/*
 * Turns one parsed package at a time into rows of the primary, filelist or other cache. An init
 * function prepares the inserts its cache needs in a CacheStatements, the matching write function
 * runs them for each package, and info_clean finalises them. Each write function inserts the
 * packages row first, because the rowid SQLite assigns becomes p.pkgKey, which the dependency,
 * file, directory and change log rows then carry. Errors while preparing go back to the caller as
 * a GError; errors on a row only reach the log.
 */
#include "plugins/repocache/cache_writers.h"

#include "plugins/repocache/path_parts.h"

#include <cstring>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// On success the caller owns *stmt; on failure *stmt is null and error is set. error_format needs
// exactly one %s, which takes SQLite's message.
bool prepare(sqlite3 *db, const char *sql, sqlite3_stmt **stmt, const char *error_format,
             GError **error)
{
    if (sqlite3_prepare_v2(db, sql, -1, stmt, nullptr) == SQLITE_OK)
        return true;
    // SQLite's message describes the latest call on the connection, so it is read before another
    // call can replace it.
    g_set_error(error, db_error_quark(), 0, error_format, sqlite3_errmsg(db));
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
    return false;
}

// Package texts outlive the step, so SQLite need not copy them.
void bindText(sqlite3_stmt *stmt, int index, const char *text)
{
    // The length -1 makes SQLite read up to the terminating zero, and a null pointer is bound as
    // SQL NULL. SQLITE_STATIC keeps only the pointer, so the text must stay unchanged until the
    // step is done.
    sqlite3_bind_text(stmt, index, text, -1, SQLITE_STATIC);
}

// Every number the readers store is already held to 32 bits.
void bindInt(sqlite3_stmt *stmt, int index, int64_t value)
{
    sqlite3_bind_int(stmt, index, static_cast<int>(value));
}

// Runs one bound insert and leaves the statement ready for the next row. Resetting does not clear
// bindings, so a parameter that a writer fails to bind again would repeat the previous row's
// value.
bool stepRow(sqlite3 *db, sqlite3_stmt *stmt, const char *failure)
{
    int rc = sqlite3_step(stmt);
    // Resetting before rc is examined serves both outcomes. After a failed step sqlite3_reset
    // reports the same error again, so sqlite3_errmsg still describes that failure below.
    sqlite3_reset(stmt);
    if (rc == SQLITE_DONE)
        return true;
    g_critical(failure, sqlite3_errmsg(db));
    return false;
}

// Takes the pointer by reference to null it, so that finalising the same slot twice does nothing
// the second time.
void finalize(sqlite3_stmt *&stmt)
{
    sqlite3_finalize(stmt);
    stmt = nullptr;
}

const char kDependencyError[] = "Can not prepare dependency insertion: %s";

// The filelists row of one directory.
struct DirRow {
    // Base names joined by '/', which can separate them because the last component of a path does
    // not contain it.
    std::string filenames;
    std::string filetypes;
};

// The bound texts belong to the caller and are read during the step, so dirname and row need to
// live only until this returns.
void db_write_dir_row(sqlite3 *db, sqlite3_stmt *stmt, int64_t pkgKey, const char *dirname,
                      const DirRow &row)
{
    bindInt(stmt, 1, pkgKey);
    bindText(stmt, 2, dirname);
    bindText(stmt, 3, row.filenames.c_str());
    bindText(stmt, 4, row.filetypes.c_str());
    stepRow(db, stmt, "Error adding file to SQL: %s");
}

char typeLetter(const char *type)
{
    if (!type)
        return 0;
    if (!std::strcmp(type, "dir"))
        return 'd';
    if (!std::strcmp(type, "file"))
        return 'f';
    if (!std::strcmp(type, "ghost"))
        return 'g';
    return 0;
}

}  // namespace

// The && chain stops at the first statement that cannot be prepared: earlier slots stay filled and
// later ones keep their null, a mix that info_clean accepts.
bool primary_info_init(sqlite3 *db, CacheStatements &s, GError **error)
{
    return prepare(db,
                   "INSERT INTO packages (  pkgId, name, arch, version, epoch, release, summary, "
                   "description,  url, time_file, time_build, zol_license, zol_vendor, "
                   "zol_group,  zol_buildhost, zol_sourcezol, zol_header_start, "
                   "zol_header_end,  zol_packager, size_package, size_installed, "
                   "size_archive,  location_href, location_base, checksum_type) VALUES (?, ?, "
                   "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,  ?, ?, ?, ?, ?, ?, ?)",
                   &s.package, "Can not prepare packages insertion: %s", error) &&
           prepare(db,
                   "INSERT INTO requires (name, flags, epoch, version, release, pkgKey, pre) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?)",
                   &s.requires_, kDependencyError, error) &&
           prepare(db,
                   "INSERT INTO provides (name, flags, epoch, version, release, pkgKey) VALUES "
                   "(?, ?, ?, ?, ?, ?)",
                   &s.provides, kDependencyError, error) &&
           prepare(db,
                   "INSERT INTO conflicts (name, flags, epoch, version, release, pkgKey) VALUES "
                   "(?, ?, ?, ?, ?, ?)",
                   &s.conflicts, kDependencyError, error) &&
           prepare(db,
                   "INSERT INTO obsoletes (name, flags, epoch, version, release, pkgKey) VALUES "
                   "(?, ?, ?, ?, ?, ?)",
                   &s.obsoletes, kDependencyError, error) &&
           prepare(db, "INSERT INTO files (name, type, pkgKey) VALUES (?, ?, ?)", &s.files,
                   "Can not prepare file insertion: %s", error);
}

// Shared by the filelist and other caches, whose packages insert sets only pkgId. It fills the
// same slot as the full insert of the primary cache, so one CacheStatements serves one kind of
// cache at a time.
static bool prepare_package_ids(sqlite3 *db, CacheStatements &s, GError **error)
{
    return prepare(db, "INSERT INTO packages (pkgId) VALUES (?)", &s.package,
                   "Can not prepare package ids insertion: %s", error);
}

bool filelist_info_init(sqlite3 *db, CacheStatements &s, GError **error)
{
    return prepare_package_ids(db, s, error) &&
           prepare(db,
                   "INSERT INTO filelist (pkgKey, dirname, filenames, filetypes)  VALUES (?, ?, "
                   "?, ?)",
                   &s.filelist, "Can not prepare filelist insertion: %s", error);
}

bool other_info_init(sqlite3 *db, CacheStatements &s, GError **error)
{
    return prepare_package_ids(db, s, error) &&
           prepare(db,
                   "INSERT INTO changelog (pkgKey, author, date, changelog)  VALUES (?, ?, ?, ?)",
                   &s.changelog, "Can not prepare changelog insertion: %s", error);
}

// Also works after an init that failed halfway, since sqlite3_finalize ignores null.
void info_clean(CacheStatements &s)
{
    for (sqlite3_stmt **stmt : {&s.package, &s.requires_, &s.provides, &s.conflicts,
                                &s.obsoletes, &s.files, &s.filelist, &s.changelog})
        finalize(*stmt);
}

// The running index ties the bind order to the column list in primary_info_init: pkgId is 1, url
// 9, time_file 10, zol_packager 19 and checksum_type 25. A column added or moved there must be
// added or moved here too.
void db_write_package(sqlite3 *db, sqlite3_stmt *stmt, RepoPackage &p)
{
    const char *const texts[] = {p.pkgId,   p.name,    p.arch,        p.version, p.epoch,
                                 p.release, p.summary, p.description, p.url};
    int i = 1;
    for (const char *text : texts)
        bindText(stmt, i++, text);
    bindInt(stmt, i++, p.time_file);
    bindInt(stmt, i++, p.time_build);
    for (const char *text :
         {p.zol_license, p.zol_vendor, p.zol_group, p.zol_buildhost, p.zol_sourcezol})
        bindText(stmt, i++, text);
    bindInt(stmt, i++, p.zol_header_start);
    bindInt(stmt, i++, p.zol_header_end);
    bindText(stmt, i++, p.zol_packager);
    bindInt(stmt, i++, p.size_package);
    bindInt(stmt, i++, p.size_installed);
    bindInt(stmt, i++, p.size_archive);
    bindText(stmt, i++, p.location_href);
    bindText(stmt, i++, p.location_base);
    bindText(stmt, i++, p.checksum_type);
    // The key is taken only after a successful insert, because after a failed one
    // sqlite3_last_insert_rowid still returns the rowid of an earlier insert, which belongs to
    // another row.
    if (stepRow(db, stmt, "Error adding package to SQL: %s"))
        p.pkgKey = sqlite3_last_insert_rowid(db);
}

// Needs the one-parameter statement from prepare_package_ids; like db_write_package, it sets
// p.pkgKey for the rows that follow.
void db_write_package_id(sqlite3 *db, sqlite3_stmt *stmt, RepoPackage &p)
{
    bindText(stmt, 1, p.pkgId);
    if (stepRow(db, stmt, "Error adding package to SQL: %s"))
        p.pkgKey = sqlite3_last_insert_rowid(db);
}

// with_pre must agree with the statement: only the requires insert has a seventh parameter, the
// others end at pkgKey.
void db_write_dependency(sqlite3 *db, sqlite3_stmt *stmt, int64_t pkgKey,
                         const RepoDependency &dep, bool with_pre)
{
    bindText(stmt, 1, dep.name);
    bindText(stmt, 2, dep.flags);
    bindText(stmt, 3, dep.epoch);
    bindText(stmt, 4, dep.version);
    bindText(stmt, 5, dep.release);
    bindInt(stmt, 6, pkgKey);
    if (with_pre)
        bindText(stmt, 7, dep.pre ? "TRUE" : "FALSE");
    stepRow(db, stmt, "Error adding dependency to SQL: %s");
}

void db_write_package_file(sqlite3 *db, sqlite3_stmt *stmt, int64_t pkgKey,
                           const RepoPackageFile &file)
{
    bindText(stmt, 1, file.name);
    bindText(stmt, 2, file.type);
    bindInt(stmt, 3, pkgKey);
    stepRow(db, stmt, "Error adding package file to SQL: %s");
}

void db_write_filelists(sqlite3 *db, sqlite3_stmt *stmt, const RepoPackage &package)
{
    // Directories in the order they are first met, each with its names
    // and type letters in the package's list order. The parts are views
    // into the package's own texts.
    std::vector<std::pair<std::string_view, DirRow>> rows;
    // Maps a directory to its index in rows, not to a pointer, because rows may move its elements
    // as it grows.
    std::unordered_map<std::string_view, size_t> byDir;
    for (const RepoPackageFile &file : listOrder(package.files)) {
        const std::string_view dir = path_dirname(file.name);
        const std::string_view base = path_basename(file.name);
        // rows.size() is the index a new directory is about to get. Files in /a, /b and /a again
        // yield 0, 1 and then the stored 0, so the third file joins the first row.
        auto [it, added] = byDir.try_emplace(dir, rows.size());
        if (added)
            rows.emplace_back(dir, DirRow{});
        // The reference is taken after the possible emplace_back, which could otherwise leave it
        // dangling.
        DirRow &row = rows[it->second].second;
        // The separator goes only between names: /usr/bin/x and /usr/bin/y become one row with
        // dirname "/usr/bin" and filenames "x/y".
        if (!row.filenames.empty())
            row.filenames += '/';
        row.filenames += base;
        if (char letter = typeLetter(file.type))
            row.filetypes += letter;
    }
    // A view need not end in a zero byte, so the directory is copied into a std::string. That
    // temporary lives until the call returns, which is after the step has read it.
    for (const auto &[dir, row] : rows)
        db_write_dir_row(db, stmt, package.pkgKey, std::string(dir).c_str(), row);
}

void db_write_changelogs(sqlite3 *db, sqlite3_stmt *stmt, const RepoPackage &package)
{
    // Walked directly, without the listOrder used for the other lists, so rows follow the order in
    // which the entries were appended.
    for (const RepoChangelogEntry &entry : package.changelogs) {
        bindInt(stmt, 1, package.pkgKey);
        bindText(stmt, 2, entry.author);
        bindInt(stmt, 3, entry.date);
        bindText(stmt, 4, entry.changelog);
        stepRow(db, stmt, "Error adding changelog to SQL: %s");
    }
}

void primary_write_package(sqlite3 *db, CacheStatements &s, RepoPackage &p)
{
    db_write_package(db, s.package, p);
    for (const RepoDependency &dep : listOrder(p.requires_))
        db_write_dependency(db, s.requires_, p.pkgKey, dep, true);
    for (const RepoDependency &dep : listOrder(p.provides))
        db_write_dependency(db, s.provides, p.pkgKey, dep, false);
    for (const RepoDependency &dep : listOrder(p.conflicts))
        db_write_dependency(db, s.conflicts, p.pkgKey, dep, false);
    for (const RepoDependency &dep : listOrder(p.obsoletes))
        db_write_dependency(db, s.obsoletes, p.pkgKey, dep, false);
    // The primary cache gets one row per file, while the filelist cache gets one row per
    // directory.
    for (const RepoPackageFile &file : listOrder(p.files))
        db_write_package_file(db, s.files, p.pkgKey, file);
}

void filelist_write_package(sqlite3 *db, CacheStatements &s, RepoPackage &p)
{
    db_write_package_id(db, s.package, p);
    db_write_filelists(db, s.filelist, p);
}

void other_write_package(sqlite3 *db, CacheStatements &s, RepoPackage &p)
{
    db_write_package_id(db, s.package, p);
    db_write_changelogs(db, s.changelog, p);
}
