// Index configuration: every index of the package database is opened with
// a dbiIndex built from an option string ("hash:mpool:cdb:pagesize=512")
// taken from the macro of that index, the macro of all indexes or the
// built-in default. The back ends open what the handle describes.
#pragma once

#include <cstdint>
#include <db.h>

#include "lib/zoltag.h"

typedef struct zoldb_s *zoldb;
struct dbiVec;

struct dbiIndex_s {
    char *dbi_file;    // the index file (and SQLite table) name
    char *dbi_subfile;
    char *dbi_tmpdir;
    int dbi_ecflags;   // db_env_create flags: no option sets them
    int dbi_cflags;    // db_create flags: no option sets them
    int dbi_oeflags;   // both environment and database open ("create", "thread")
    int dbi_eflags;    // environment open
    int dbi_oflags;    // database open
    int dbi_tflags;    // transactions (kept, not used by the back ends)
    int dbi_type;      // access method (DB_HASH, DB_BTREE, ...)
    int dbi_mode;      // open mode of the owning database handle
    int dbi_perms;
    int32_t dbi_shmkey;
    int dbi_verify_on_close;
    int dbi_use_dbenv;
    int dbi_permit_dups;
    int dbi_no_fsync;
    int dbi_no_dbsync;
    int dbi_lockdbfd;
    int dbi_temporary;
    int dbi_debug;
    int dbi_byteswapped; // -1 until the back end has been asked
    int dbi_lorder;
    char *dbi_errpfx;
    int dbi_verbose;
    int dbi_region_init;
    int dbi_tas_spins;
    int dbi_mmapsize;
    int dbi_cachesize;
    int dbi_lk_max;
    int dbi_lk_detect;
    int dbi_lg_max;
    int dbi_lg_bsize;
    int dbi_tx_max;
    int dbi_pagesize;
    int dbi_h_ffactor;
    u_int32_t (*dbi_h_hash_fcn)(DB *, const void *, u_int32_t);
    int dbi_h_nelem;
    int dbi_h_flags;
    int (*dbi_h_dup_compare_fcn)(DB *, const DBT *, const DBT *);
    int dbi_bt_flags;
    int dbi_bt_minkey;
    int (*dbi_bt_compare_fcn)(DB *, const DBT *, const DBT *);
    int (*dbi_bt_dup_compare_fcn)(DB *, const DBT *, const DBT *);
    size_t (*dbi_bt_prefix_fcn)(DB *, const DBT *, const DBT *);
    int dbi_re_flags;
    int dbi_re_delim;
    int dbi_re_len;
    int dbi_re_pad;
    char *dbi_re_source;
    int dbi_q_extentsize;
    zoldb dbi_zoldb;     // the owning database handle
    zolTagVal dbi_zoltag; // the index tag
    int dbi_jlen;        // item width: 4 for tags 0 and 1, else 8
    void *dbi_db;        // the back end's database handle
    void *dbi_txnid;     // always NULL
    void *dbi_stats;     // statistics record, owned (zolFree)
    const dbiVec *dbi_vec;
};
typedef dbiIndex_s *dbiIndex;

// A new handle for the index of tag, never NULL. The options come from
// "%{_dbi_config_<Name>}", else "%{_dbi_config}", else a built-in default.
// The owner db is recorded and its open mode copied into dbi_mode.
dbiIndex dbiConfigNew(zoldb db, zolTagVal tag);
// Frees the texts, the statistics record and the handle; returns NULL.
dbiIndex dbiConfigFree(dbiIndex dbi);
// The option names of a flag mask, ":"-joined, for debug lines: the
// environment flags (environment non-zero) or the database open flags.
// Bits no option names are added as "0x%x". The caller frees the text.
char *dbiFlagsText(int mask, int environment);
