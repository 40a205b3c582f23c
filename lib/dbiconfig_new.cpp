#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/dbiconfig.h"
#include "lib/dbiconfig_internal.h"
#include "lib/zoltag.h"
#include "lib/zoldb_internal.h"

namespace {

// Every use of the default logs the unknown token "db3" once: the token is
// kept so that the default reads as it always has.
constexpr const char kDefaultConfig[] =
    "db3:hash:mpool:cdb:verbose:mp_mmapsize=8Mb:cachesize=512Kb:pagesize=512:perms=0644";

// An expansion that is empty or still starts with '%' names no setting.
bool isSet(const char *text) { return text && *text && *text != '%'; }

char *configText(zolTagVal tag) {
    char *text = zolExpand("%{_dbi_config_", zolTagGetName(tag), "}", nullptr);
    if (isSet(text))
        return text;
    zolFree(text);
    text = zolExpand("%{_dbi_config}", nullptr);
    if (isSet(text))
        return text;
    zolFree(text);
    return zolExpand(kDefaultConfig, nullptr);
}

// Adding to an index that permits duplicate keys stores a new record per
// entry, but reading a key returns only one of them: the other entries
// would be lost. Only the package index, keyed by record number, may keep
// such options.
void dropDuplicateKeys(dbiIndex dbi) {
    static const struct {
        const char *name;
        int dbiIndex_s::*field;
        int bit;
    } dupOptions[] = {
        {"bt_dup", &dbiIndex_s::dbi_bt_flags, DB_DUP},
        {"bt_dupsort", &dbiIndex_s::dbi_bt_flags, DB_DUPSORT},
        {"h_dup", &dbiIndex_s::dbi_h_flags, DB_DUP},
        {"h_dupsort", &dbiIndex_s::dbi_h_flags, DB_DUPSORT},
    };
    for (const auto &d : dupOptions) {
        if (!(dbi->*d.field & d.bit))
            continue;
        zolLog(ZOLLOG_WARNING, _("%s index: option \"%s\" ignored: duplicate keys would lose index entries\n"),
               zolTagGetName(dbi->dbi_zoltag), d.name);
        dbi->*d.field &= ~d.bit;
    }
}

} // namespace

dbiIndex dbiConfigNew(zoldb db, zolTagVal tag) {
    char *text = configText(tag);
    dbiIndex dbi = dbiConfigParse(text);
    zolFree(text);

    if ((dbi->dbi_perms & 0600) == 0)
        dbi->dbi_perms = 0644;
    dbi->dbi_zoldb = db;
    if (db)
        dbi->dbi_mode = db->db_mode;
    dbi->dbi_zoltag = tag;
    if (!dbi->dbi_file)
        dbi->dbi_file = zolStrdup(zolTagGetName(tag));
    dbi->dbi_jlen = (tag == ZOLDBI_PACKAGES || tag == ZOLDBI_DEPENDS) ? 4 : 8;
    dbi->dbi_byteswapped = -1;

    // An index that does not ask for "usedbenv" is opened in the shared
    // environment all the same, with the environment's pool sizes in place
    // of its own.
    if (!dbi->dbi_use_dbenv) {
        dbi->dbi_use_dbenv = 1;
        dbi->dbi_eflags |= DB_INIT_MPOOL;
        dbi->dbi_mmapsize = 16 * 1024 * 1024;
        dbi->dbi_cachesize = 1024 * 1024;
    }
    if (tag != ZOLDBI_PACKAGES)
        dropDuplicateKeys(dbi);
    dbi->dbi_permit_dups = ((dbi->dbi_bt_flags | dbi->dbi_h_flags) & DB_DUP) ? 1 : 0;
    return dbi;
}

