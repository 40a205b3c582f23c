#include "platform/zolsys_shm.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/zolsys.h"

namespace {

constexpr uint32_t kReadyMagic = 0x5a4f4c31; // set last by the creator
constexpr size_t kHeaderSize = 128;

struct SharedHeader {
    std::atomic<uint32_t> ready;
    uint32_t dataSize;
    pthread_mutex_t mutex;
};
static_assert(sizeof(SharedHeader) <= kHeaderSize, "header must fit before the data");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared flag must be lock-free");

zolsysInUseFn gInUse = nullptr;

} // namespace

struct zolsysShared {
    SharedHeader *hdr;
    size_t mapSize;
};

std::string zolsysSharedName(const char *base) {
    return std::string("/") + (base ? base : "zol") + "-" + std::to_string(geteuid());
}

zolsysShared *zolsysSharedAttach(const std::string &name, size_t size) {
    const size_t total = kHeaderSize + size;
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // The lock taken below lives as long as the descriptor and any mapping
    // of it, so it is released explicitly.
    auto fail = [&](int err) -> zolsysShared * {
        flock(fd, LOCK_UN);
        ::close(fd);
        errno = err;
        return nullptr;
    };
    // Only our own object, usable by nobody else, is trusted.
    struct stat st;
    if (fstat(fd, &st) < 0)
        return fail(errno);
    if (st.st_uid != geteuid() || (st.st_mode & 077))
        return fail(EACCES);
    // Whoever holds this lock sizes the object and makes it ready. A
    // process that dies half-way releases the lock with its descriptor,
    // and the next one finds the object not ready and starts over, so a
    // table is never left that nobody can use.
    while (flock(fd, LOCK_EX) < 0)
        if (errno != EINTR)
            return fail(errno);
    if (fstat(fd, &st) < 0)
        return fail(errno);
    if (st.st_size == 0) {
        if (ftruncate(fd, static_cast<off_t>(total)) < 0)
            return fail(errno);
    } else if (static_cast<size_t>(st.st_size) != total) {
        return fail(EINVAL);
    }
    void *p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return fail(errno);
    auto *hdr = static_cast<SharedHeader *>(p);
    if (hdr->ready.load(std::memory_order_acquire) != kReadyMagic) {
        // Nobody uses the mutex or the data before the object is ready.
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        int rc = pthread_mutex_init(&hdr->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        if (rc != 0) {
            munmap(p, total);
            return fail(rc);
        }
        hdr->dataSize = static_cast<uint32_t>(size);
        hdr->ready.store(kReadyMagic, std::memory_order_release);
    } else if (hdr->dataSize != size) {
        munmap(p, total);
        return fail(EINVAL);
    }
    flock(fd, LOCK_UN);
    ::close(fd);
    auto sh = std::make_unique<zolsysShared>(zolsysShared{hdr, total});
    return sh.release();
}

void *zolsysSharedData(zolsysShared *sh) {
    return sh ? reinterpret_cast<char *>(sh->hdr) + kHeaderSize : nullptr;
}

int zolsysSharedLock(zolsysShared *sh) {
    if (!sh)
        return -1;
    int rc;
    do {
        rc = pthread_mutex_lock(&sh->hdr->mutex);
    } while (rc == EINTR);
    if (rc == 0)
        return 0;
    if (rc == EOWNERDEAD) {
        // The holder died: take over, and let the caller repair the data.
        pthread_mutex_consistent(&sh->hdr->mutex);
        return 1;
    }
    errno = rc;
    return -1;
}

int zolsysSharedUnlock(zolsysShared *sh) {
    if (!sh)
        return -1;
    int rc = pthread_mutex_unlock(&sh->hdr->mutex);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

void zolsysSharedDetach(zolsysShared *sh) {
    if (!sh)
        return;
    std::unique_ptr<zolsysShared> owned(sh);
    munmap(sh->hdr, sh->mapSize);
}

int zolsysSharedRemove(const std::string &name) { return shm_unlink(name.c_str()); }

bool zolsysIsBusyError(int err) { return err == ETXTBSY; }

zolsysInUseFn zolsysSetInUseCheck(zolsysInUseFn fn) {
    zolsysInUseFn old = gInUse;
    gInUse = fn;
    return old;
}

int zolsysUnlinkUnlessBusy(const char *path) {
    if (gInUse && gInUse(zolsysMapPath(path).c_str())) {
        errno = ETXTBSY;
        return -1;
    }
    return zolsysUnlink(path);
}

int zolsysRenameUnlessBusy(const char *from, const char *to) {
    if (gInUse) {
        if (gInUse(zolsysMapPath(from).c_str()) || gInUse(zolsysMapPath(to).c_str())) {
            errno = ETXTBSY;
            return -1;
        }
    }
    return zolsysRename(from, to);
}

bool zolsysInUse(const char *hostPath) { return gInUse && gInUse(hostPath); }
bool zolsysHasInUseCheck() { return gInUse != nullptr; }
