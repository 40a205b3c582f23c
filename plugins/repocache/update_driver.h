// The common update driver of the three cache kinds: open or regenerate
// the cache, load the metadata in one transaction, index, drop packages
// that are gone and record the checksum.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>

#include "plugins/repocache/cache_writers.h"
#include "plugins/repocache/xml_parser.h"

struct UpdateKind {
    bool (*info_init)(sqlite3 *db, CacheStatements &stmts, GError **error);
    void (*info_clean)(CacheStatements &stmts);
    CreateTablesFn create_tables;
    void (*write_package)(sqlite3 *db, CacheStatements &stmts, RepoPackage &package);
    void (*parse)(const char *filename, CountFn count_cb, PackageFn package_cb, void *user_data,
                  GError **error);
    bool (*create_indexes)(sqlite3 *db, GError **error);
};

extern const UpdateKind kPrimaryUpdate;
extern const UpdateKind kFilelistUpdate;
extern const UpdateKind kOtherUpdate;

// What the caller supplies: an optional progress report and a way to say
// that the caller itself has failed (a callback raised), which ends the
// update without touching anything further.
struct UpdateHooks {
    // (packages seen, announced count, data); false stops the update.
    bool (*progress)(uint32_t current, uint32_t total, void *data) = nullptr;
    bool (*failed)(void *data) = nullptr;
    void *data = nullptr;
};

enum class UpdateResult {
    Done,        // the cache is current (built now or already)
    Error,       // *error holds the reason
    HostFailed,  // hooks.failed() turned true
};

UpdateResult update_cache(const UpdateKind &kind, const char *metadata_filename,
                          const char *checksum, const UpdateHooks &hooks, GError **error);
