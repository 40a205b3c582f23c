// Verifying the database: every index file that exists is opened and
// closed again with its back end's verification (Berkeley DB's own file
// check, SQLite's integrity check). The result is the number of index
// files that fail, so that a file that cannot even be opened is a failure
// too; an index that was never created is none.
#include <fcntl.h>

#include <string>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "lib/zoldb_internal.h"
#include "lib/zoldb_rebuild.h"
#include "lib/zoldb_rebuild_internal.h"

namespace {

constexpr int kPerms = 0644;

// The index file of a tag as its configuration names it.
std::string fileOf(zoldb db, zolTagVal tag) {
    dbiIndex dbi = dbiConfigNew(db, tag);
    std::string name = dbi && dbi->dbi_file ? dbi->dbi_file : "";
    dbiConfigFree(dbi);
    return name;
}

} // namespace

int zoldbVerify(const char *prefix) {
    zoldb db = nullptr;
    int dbapi = zolExpandNumeric("%{_dbapi}");
    int rc = zoldbCreate(prefix, nullptr, dbapi, &db, O_RDONLY, kPerms, 0);
    if (rc || !db)
        return 1;
    int failures = 0;
    std::string home = zoldbHomePath(db);
    for (size_t dbix = 0; dbix < db->db_tags.size(); dbix++) {
        zolTagVal tag = db->db_tags[dbix];
        if (dbiTagIsSkipped(tag) || db->_dbi[dbix])
            continue;
        std::string file = fileOf(db, tag);
        if (file.empty() || !zolrebuild::exists(home + "/" + file))
            continue;
        if (!dbiOpen(db, tag, 0))
            failures++;
    }
    for (size_t dbix = db->_dbi.size(); dbix-- > 0;) {
        dbiIndex dbi = db->_dbi[dbix];
        if (!dbi)
            continue;
        dbi->dbi_verify_on_close = 1;
        if (dbiClose(db, db->db_tags[dbix]) != 0)
            failures++;
    }
    if (zoldbClose(db) != 0 && failures == 0)
        failures = 1;
    return failures;
}
