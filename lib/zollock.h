// The transaction lock: one whole-file record lock on a lock file below the
// root directory serialises the processes that change the package database
// (a transaction run, database creation and rebuild).
#pragma once

#include "lib/zolts.h"

typedef struct zollock_s *zollock;

// Lock request bits of zollockAcquire. A read or write request is honoured
// only when the lock file was opened for it.
enum zollockMode_e : int {
    ZOLLOCK_READ = 0x1,
    ZOLLOCK_WRITE = 0x2,
    ZOLLOCK_WAIT = 0x4,
};

// The built-in lock file, used when "%{?_zollock_path}" gives nothing.
inline constexpr const char ZOLLOCK_DEFAULT_PATH[] = "/@unixroot/var/zol/.zol.lock";

// Opens (creating when it can) the lock file. The path is fixed by the
// first call of the process: root joined with "%{?_zollock_path}". NULL
// when the file cannot be opened at all (errno tells why).
zollock zollockNew(const char *root);
// 1 when the lock was obtained, else 0 (also for NULL or a mode the file
// was not opened for).
int zollockAcquire(zollock lock, int mode);
void zollockRelease(zollock lock);
// Closes the lock file; returns NULL.
zollock zollockFree(zollock lock);

// The path fixed by the first zollockNew of the process, or NULL.
const char *zollockPath();
// Tests: forget the fixed path, so that the next zollockNew computes it.
void zollockForgetPath();

// Takes the transaction lock of a set, waiting (after a warning) while
// another process holds it. NULL after an error message when it cannot.
zollock zoltsAcquireLock(zolts ts);
// Releases and frees; NULL is accepted. Returns NULL.
zollock zoltsFreeLock(zollock lock);
