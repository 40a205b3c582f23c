// The Berkeley DB environment of a database handle: a concurrent data store
// in the database directory that every index of the handle shares, joined
// by other processes and cleaned of dead ones by failchk.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>

#include "core/zolfileutil.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/backend/db3_internal.h"
#include "platform/zolsys.h"
#include "platform/zolsys_ipc.h"

namespace {

// Slots of processes and threads that may use one environment; each
// process that joins takes one, so this bounds concurrent users.
constexpr u_int32_t kThreadCount = 64;
constexpr u_int32_t kMutexIncrement = 4096;
// Joining an environment that another process is still making.
constexpr int kEnvAttempts = 20;
constexpr std::chrono::milliseconds kEnvRetryWait{50};

int isAlive(DB_ENV *, pid_t pid, db_threadid_t, u_int32_t) {
    if (pid == getpid())
        return 1;
    if (kill(pid, 0) == 0 || errno == EPERM)
        return 1;
    return 0;
}

int noFsync(int) { return 0; }

void setVerbose(DB_ENV *env, int verbose) {
    static const u_int32_t bits[] = {DB_VERB_DEADLOCK, DB_VERB_RECOVERY, DB_VERB_WAITSFOR};
    for (u_int32_t bit : bits)
        if (static_cast<u_int32_t>(verbose) & bit)
            env->set_verbose(env, bit, 1);
}

void setErrors(zoldb db, DB_ENV *env) {
    env->set_errfile(env, db->db_errfile ? db->db_errfile : stderr);
    env->set_errpfx(env, db->db_errpfx.c_str());
}

} // namespace

std::string db3Home(zoldb db) { return zolsysMapPath(zoldbHomePath(db)); }

namespace {

bool retryable(int rc) { return rc == EINVAL || rc == EAGAIN || rc == ENOENT; }

// Removes the shared regions of the environment at dbhome, whoever uses
// them.
void removeRegions(dbiIndex dbi, const std::string &dbhome) {
    DB_ENV *renv = nullptr;
    if (db_env_create(&renv, 0) != 0 || !renv)
        return;
    int xx = renv->remove(renv, dbhome.c_str(), DB_FORCE);
    db3Report(dbi, "dbenv->remove", xx, xx != 0 && xx != ENOENT);
}

int openEnvOnce(dbiIndex dbi, const std::string &dbhome, u_int32_t eflags, bool last,
                DB_ENV **envp) {
    zoldb db = dbi->dbi_zoldb;
    DB_ENV *env = nullptr;
    *envp = nullptr;
    int rc = db_env_create(&env, 0);
    if (rc || !env)
        return db3Report(dbi, "db_env_create", rc ? rc : ENOMEM, true);
    int xx;
    xx = env->set_alloc(env, db->db_malloc, db->db_realloc, db->db_free);
    db3Report(dbi, "dbenv->set_alloc", xx, xx != 0);
    setErrors(db, env);
    // A process that finds the environment half made by another one tries
    // again; only the last attempt shows the library's complaint.
    if (!last)
        env->set_errfile(env, nullptr);
    xx = env->set_thread_count(env, kThreadCount);
    db3Report(dbi, "dbenv->set_thread_count", xx, xx != 0);
    xx = env->set_isalive(env, isAlive);
    db3Report(dbi, "dbenv->set_isalive", xx, xx != 0);
    setVerbose(env, dbi->dbi_verbose);
    // Indexes open lazily, after the environment: their handles need
    // mutexes beyond what the region is sized for at its creation.
    xx = env->mutex_set_increment(env, kMutexIncrement);
    db3Report(dbi, "dbenv->mutex_set_increment", xx, xx != 0);
    if (dbi->dbi_mmapsize > 0) {
        xx = env->set_mp_mmapsize(env, static_cast<size_t>(dbi->dbi_mmapsize));
        db3Report(dbi, "dbenv->set_mp_mmapsize", xx, xx != 0);
    }
    if (dbi->dbi_tmpdir && *dbi->dbi_tmpdir) {
        char *tmp = zolGenPath(db->db_chrootDone ? nullptr : db->db_root.c_str(), dbi->dbi_tmpdir,
                               nullptr);
        std::string host = zolsysMapPath(tmp);
        zolFree(tmp);
        xx = env->set_tmp_dir(env, host.c_str());
        db3Report(dbi, "dbenv->set_tmp_dir", xx, xx != 0);
    }
    if (dbi->dbi_cachesize > 0) {
        xx = env->set_cachesize(env, 0, static_cast<u_int32_t>(dbi->dbi_cachesize), 0);
        db3Report(dbi, "dbenv->set_cachesize", xx, xx != 0);
    }
    if (dbi->dbi_no_fsync) {
        xx = db_env_set_func_fsync(noFsync);
        db3Report(dbi, "db_env_set_func_fsync", xx, xx != 0);
    }
    if (dbi->dbi_shmkey > 0) {
        xx = env->set_shm_key(env, dbi->dbi_shmkey);
        db3Report(dbi, "dbenv->set_shm_key", xx, xx != 0);
    }

    rc = env->open(env, dbhome.c_str(), eflags, dbi->dbi_perms);
    db3Report(dbi, "dbenv->open", rc, rc != 0 && (last || !retryable(rc)));
    if (rc == 0) {
        rc = env->failchk(env, 0);
        db3Report(dbi, "dbenv->failchk", rc, rc != 0 && rc != DB_RUNRECOVERY);
    }
    if (rc) {
        xx = env->close(env, 0);
        db3Report(dbi, "dbenv->close", xx, xx != 0);
        return rc;
    }
    env->set_errfile(env, db->db_errfile);
    *envp = env;
    return 0;
}

} // namespace

int db3OpenEnv(dbiIndex dbi, const std::string &dbhome, DB_ENV **envp) {
    zoldb db = dbi->dbi_zoldb;
    *envp = nullptr;
    if (db->db_dbenv) {
        db->db_opens++;
        *envp = static_cast<DB_ENV *>(db->db_dbenv);
        return 0;
    }
    if (!db->db_errfile)
        db->db_errfile = stderr;
    u_int32_t eflags = static_cast<u_int32_t>(dbi->dbi_eflags | dbi->dbi_oeflags);
    {
        char *oe = dbiFlagsText(dbi->dbi_oeflags, 1);
        char *e = dbiFlagsText(dbi->dbi_eflags, 1);
        zolLog(ZOLLOG_DEBUG, "opening  db environment %s %s:%s\n", zoldbHomePath(db), oe, e);
        zolFree(oe);
        zolFree(e);
    }
    if ((dbi->dbi_eflags & DB_SYSTEM_MEM) && dbi->dbi_shmkey == 0)
        dbi->dbi_shmkey = zolsysFtok(zoldbHomePath(db), 0);

    DB_ENV *env = nullptr;
    int rc = 0;
    bool recovered = false;
    for (int attempt = 1;; attempt++) {
        bool last = attempt == kEnvAttempts;
        rc = openEnvOnce(dbi, dbhome, eflags, last, &env);
        // A process killed inside the library left the shared regions
        // unusable. A concurrent data store keeps only cached pages there,
        // and what the run synced is in the index files, so the regions
        // are made afresh, once.
        if (rc == DB_RUNRECOVERY && !recovered && zolsysAccess(zoldbHomePath(db), W_OK) == 0) {
            recovered = true;
            zolLog(ZOLLOG_DEBUG, "removing db environment %s left by a dead process\n",
                   zoldbHomePath(db));
            removeRegions(dbi, dbhome);
            eflags |= DB_CREATE;
            continue;
        }
        if (rc == 0 || last || !retryable(rc))
            break;
        // Region files that vanished under a join (their last user removed
        // them) are made afresh where this process may write.
        if (rc == ENOENT && zolsysAccess(zoldbHomePath(db), W_OK) == 0)
            eflags |= DB_CREATE;
        std::this_thread::sleep_for(kEnvRetryWait);
    }
    if (rc)
        return rc;
    db->db_dbenv = env;
    db->db_opens = 1;
    *envp = env;
    return 0;
}

int db3CloseEnv(dbiIndex dbi, const std::string &dbhome) {
    zoldb db = dbi->dbi_zoldb;
    if (!db->db_dbenv)
        return 0;
    int rc = 0;
    if (db->db_opens == 1) {
        auto *env = static_cast<DB_ENV *>(db->db_dbenv);
        rc = env->close(env, 0);
        db3Report(dbi, "dbenv->close", rc, rc != 0);
        zolLog(ZOLLOG_DEBUG, "closed   db environment %s\n", zoldbHomePath(db));
        if (db->db_remove_env) {
            DB_ENV *renv = nullptr;
            if (db_env_create(&renv, 0) == 0 && renv) {
                int xx = renv->remove(renv, dbhome.c_str(), 0);
                db3Report(dbi, "dbenv->remove", xx, xx != 0 && xx != EBUSY);
                zolLog(ZOLLOG_DEBUG, "removed  db environment %s\n", zoldbHomePath(db));
            }
        }
        db->db_dbenv = nullptr;
    }
    db->db_opens--;
    return rc;
}

int db3Verify(dbiIndex dbi, const std::string &dbhome) {
    zoldb db = dbi->dbi_zoldb;
    DB_ENV *env = nullptr;
    if (db_env_create(&env, 0) != 0 || !env)
        return 0;
    setErrors(db, env);
    setVerbose(env, dbi->dbi_verbose);
    if (dbi->dbi_tmpdir && *dbi->dbi_tmpdir) {
        char *tmp = zolGenPath(db->db_chrootDone ? nullptr : db->db_root.c_str(), dbi->dbi_tmpdir,
                               nullptr);
        std::string host = zolsysMapPath(tmp);
        zolFree(tmp);
        int xx = env->set_tmp_dir(env, host.c_str());
        if (xx) {
            db3Report(dbi, "dbenv->set_tmp_dir", xx, true);
            env->close(env, 0);
            return xx;
        }
    }
    int rc = env->open(env, dbhome.c_str(), DB_CREATE | DB_USE_ENVIRON | DB_INIT_MPOOL | DB_PRIVATE, 0);
    db3Report(dbi, "dbenv->open", rc, rc != 0);
    if (rc == 0) {
        DB *vdb = nullptr;
        rc = db_create(&vdb, env, 0);
        db3Report(dbi, "db_create", rc, rc != 0);
        if (rc == 0) {
            std::string path = dbhome + "/" + dbi->dbi_file;
            // verify frees the handle whatever it finds.
            rc = vdb->verify(vdb, path.c_str(), nullptr, nullptr, 0);
            db3Report(dbi, "db->verify", rc, rc != 0);
            zolLog(ZOLLOG_DEBUG, "verified db index       %s/%s\n", zoldbHomePath(db), dbi->dbi_file);
        }
    }
    int xx = env->close(env, 0);
    db3Report(dbi, "dbenv->close", xx, xx != 0);
    return rc ? rc : xx;
}
