/*
 * Brings one SQLite cache in line with its metadata file; what differs between the cache kinds
 * sits in a table of functions. update_cache opens the cache and, if it is not yet current, load
 * parses the metadata inside a transaction while package_cb writes the packages whose ids are not
 * cached. Indexes, the removal of stale packages and the checksum follow the commit, in that
 * order. UpdateInfo carries the state through the callbacks, and a failure of the host outranks an
 * error.
 */
#include "plugins/repocache/update_driver.h"

#include <chrono>
#include <unordered_set>

// The initializers are positional, so their order has to follow the fields of UpdateKind.
const UpdateKind kPrimaryUpdate = {primary_info_init,    primary_info_clean,
                                   db_create_primary_tables, primary_write_package,
                                   parse_primary_xml,    db_index_primary_tables};
const UpdateKind kFilelistUpdate = {filelist_info_init,    filelist_info_clean,
                                    db_create_filelist_tables, filelist_write_package,
                                    parse_filelists_xml,   db_index_filelist_tables};
const UpdateKind kOtherUpdate = {other_info_init,    other_info_clean,
                                 db_create_other_tables, other_write_package,
                                 parse_other_xml,    db_index_other_tables};

namespace {

struct UpdateInfo {
    UpdateInfo(const UpdateKind &k, const UpdateHooks &h) : kind(k), hooks(h) {}
    const UpdateKind &kind;
    const UpdateHooks &hooks;
    sqlite3 *db = nullptr;
    sqlite3_stmt *remove_stmt = nullptr;
    uint32_t announced = 0;
    uint32_t seen = 0;
    int added = 0;
    int deleted = 0;
    PackageIds cached_ids;
    std::unordered_set<std::string> ids_seen;
    CacheStatements stmts;

    bool hostFailed() const { return hooks.failed && hooks.failed(hooks.data); }
};

void count_cb(uint32_t count, void *data) { static_cast<UpdateInfo *>(data)->announced = count; }

bool package_cb(RepoPackage *package, void *data)
{
    UpdateInfo &info = *static_cast<UpdateInfo *>(data);
    // A package without an id can not be matched with the cache; it is neither written nor
    // counted, and the parse goes on.
    if (!package->pkgId)
        return !info.hostFailed();
    // Only cached packages can go stale; a cache rebuilt from empty (the
    // usual case) has none to look for.
    if (!info.cached_ids.empty())
        info.ids_seen.emplace(package->pkgId);
    if (!info.cached_ids.count(package->pkgId)) {
        info.kind.write_package(info.db, info.stmts, *package);
        info.added++;
    }
    // Cached packages count as well: with 3 announced the hook gets (1, 3), (2, 3), (3, 3) even if
    // only one is new. Without an announced count there is no progress report.
    if (info.announced && info.hooks.progress) {
        info.seen++;
        if (!info.hooks.progress(info.seen, info.announced, info.hooks.data))
            return false;
    }
    return !info.hostFailed();
}

// With a cached as key 1 and b as key 2, metadata holding b and c leaves a out of ids_seen, so the
// row with key 1 is deleted. A failed delete only warns and the loop goes on.
void removeStalePackages(UpdateInfo &info)
{
    for (const auto &[pkgId, pkgKey] : info.cached_ids) {
        if (info.ids_seen.count(pkgId))
            continue;
        sqlite3_bind_int(info.remove_stmt, 1, static_cast<int>(pkgKey));
        if (sqlite3_step(info.remove_stmt) != SQLITE_DONE)
            g_warning("Error removing package from SQL: %s", sqlite3_errmsg(info.db));
        // Without the reset SQLite would refuse the next bind on this statement.
        sqlite3_reset(info.remove_stmt);
        info.deleted++;
    }
}

// Loads an open, fresh cache and records its checksum; false with error
// (or a host failure) leaves the cache without its db_info row.
bool load(UpdateInfo &info, const char *metadata_filename, const char *checksum, GError **error)
{
    if (sqlite3_prepare_v2(info.db, "DELETE FROM packages WHERE pkgKey = ?", -1,
                           &info.remove_stmt, nullptr) != SQLITE_OK) {
        g_set_error(error, db_error_quark(), 0, "Can not prepare package removal: %s",
                    sqlite3_errmsg(info.db));
        return false;
    }
    // package_cb decides by these ids what to write, so they are read before the parse.
    if (!db_read_package_ids(info.db, info.cached_ids, error))
        return false;
    if (!info.kind.info_init(info.db, info.stmts, error))
        return false;

    if (!db_exec(info.db, "BEGIN", "Can not begin transaction: %s", error))
        return false;
    // The parser returns nothing, so its failure shows only in *error; error must not be null
    // here, or a failed parse would be committed.
    info.kind.parse(metadata_filename, count_cb, package_cb, &info, error);
    // An open transaction is discarded when the database is closed.
    if ((error && *error) || info.hostFailed())
        return false;
    if (!db_exec(info.db, "COMMIT", "Can not commit transaction: %s", error))
        return false;

    if (!info.kind.create_indexes(info.db, error))
        return false;
    removeStalePackages(info);
    return !info.hostFailed() && db_info_update(info.db, checksum, error);
}

}  // namespace

UpdateResult update_cache(const UpdateKind &kind, const char *metadata_filename,
                          const char *checksum, const UpdateHooks &hooks, GError **error)
{
    GError *local = nullptr;
    const std::string cache = db_cache_file_name(metadata_filename);
    UpdateInfo info(kind, hooks);
    info.db = db_open_cache(cache.c_str(), checksum, kind.create_tables, &local);
    if (info.hostFailed()) {
        sqlite3_close(info.db);
        g_clear_error(&local);
        return UpdateResult::HostFailed;
    }
    if (local) {
        g_propagate_error(error, local);
        return UpdateResult::Error;
    }
    if (!info.db)
        return UpdateResult::Done;  // already current

    auto start = std::chrono::steady_clock::now();
    load(info, metadata_filename, checksum, &local);

    // Statements go before the connection: sqlite3_close refuses while any is unfinalized.
    // Finalizing a null remove_stmt does nothing.
    kind.info_clean(info.stmts);
    sqlite3_finalize(info.remove_stmt);
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!local && !info.hostFailed())
        g_message("Added %d new packages, deleted %d old in %.2f seconds", info.added,
                  info.deleted, elapsed);
    sqlite3_close(info.db);

    if (info.hostFailed()) {
        g_clear_error(&local);
        return UpdateResult::HostFailed;
    }
    if (local) {
        g_propagate_error(error, local);
        return UpdateResult::Error;
    }
    return UpdateResult::Done;
}
