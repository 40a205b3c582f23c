// The queue of deferred removals and renames, kept in a table that every
// process of the user shares.
#include "core/zoldeferred.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/zolsys.h"
#include "platform/zolsys_shm.h"

namespace {

// An entry records the identity of the file it was queued for, so that a
// replay never acts on a newer file that took the same path meanwhile.
struct Entry {
    uint64_t dev;
    uint64_t ino;
    char path[PENDINGOPS_PATH_MAX];    // full path
    char newPath[PENDINGOPS_PATH_MAX]; // empty: a removal
};

struct Table {
    int32_t count; // entries 0 .. count-1 are in use, in queueing order
    int32_t reserved;
    Entry entries[PENDINGOPS_MAX];
};

std::string gBase = "zol-dfrq1";
zolsysShared *gShared = nullptr;

Table *table() { return static_cast<Table *>(zolsysSharedData(gShared)); }

// Takes the table's mutex; repairs what a holder that died may have left.
bool lockTable() {
    int rc = zolsysSharedLock(gShared);
    if (rc < 0)
        return false;
    if (rc == 1) {
        Table *t = table();
        if (t->count < 0 || t->count > PENDINGOPS_MAX)
            t->count = t->count < 0 ? 0 : PENDINGOPS_MAX;
        for (Entry &e : t->entries) {
            e.path[PENDINGOPS_PATH_MAX - 1] = '\0';
            e.newPath[PENDINGOPS_PATH_MAX - 1] = '\0';
        }
    }
    return true;
}

// The full path of path without following its last component (removing a
// symbolic link removes the link, not what it points to). The last
// component need not exist. "" on failure, errno set.
std::string fullPath(const char *path) {
    std::string p = path ? path : "";
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty()) {
        errno = ENOENT;
        return "";
    }
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    if (base == "." || base == "..")
        return zolsysRealpath(p.c_str());
    std::string rdir = zolsysRealpath(dir.c_str());
    if (rdir.empty())
        return "";
    if (rdir.back() != '/')
        rdir += '/';
    return rdir + base;
}

bool fits(const char *s) { return std::strlen(s) < PENDINGOPS_PATH_MAX; }

void removeEntry(Table *t, int i) {
    std::memmove(&t->entries[i], &t->entries[i + 1],
                 sizeof(Entry) * static_cast<size_t>(t->count - i - 1));
    t->count--;
    std::memset(&t->entries[t->count], 0, sizeof(Entry));
}

// Whether entry e is finished: done, its file gone, or replaced by another.
bool retry(const Entry &e) {
    struct stat st;
    if (zolsysLstat(e.path, &st) < 0)
        return errno == ENOENT;
    if (static_cast<uint64_t>(st.st_dev) != e.dev || static_cast<uint64_t>(st.st_ino) != e.ino)
        return true;
    int rc = e.newPath[0] ? zolsysRenameUnlessBusy(e.path, e.newPath)
                          : zolsysUnlinkUnlessBusy(e.path);
    return rc == 0 || errno == ENOENT;
}

} // namespace

void pendingOpsSetTableName(const char *base) {
    zolsysSharedDetach(gShared);
    gShared = nullptr;
    gBase = base ? base : "zol-dfrq1";
}

int pendingOpsAttach() {
    if (gShared)
        return 0;
    gShared = zolsysSharedAttach(zolsysSharedName(gBase.c_str()), sizeof(Table));
    return gShared ? 0 : -1;
}

int pendingOpsAdd(const char *path, const char *newpath) {
    if (!path || !fits(path) || (newpath && !fits(newpath)))
        return -1;
    struct stat st;
    if (zolsysLstat(path, &st) < 0)
        return -1;
    if (!gShared)
        pendingOpsAttach();
    if (!gShared || !lockTable())
        return -1;
    Table *t = table();
    if (t->count >= PENDINGOPS_MAX) {
        zolsysSharedUnlock(gShared);
        return -1;
    }
    Entry &e = t->entries[t->count];
    std::memset(&e, 0, sizeof e);
    e.dev = static_cast<uint64_t>(st.st_dev);
    e.ino = static_cast<uint64_t>(st.st_ino);
    std::strcpy(e.path, path);
    std::strcpy(e.newPath, newpath ? newpath : "");
    t->count++; // last, so that a holder dying here leaves no half entry
    zolsysSharedUnlock(gShared);
    return 0;
}

int pendingOpsReplay() {
    if (!gShared)
        return pendingOpsAttach();
    if (!lockTable())
        return -1;
    Table *t = table();
    for (int i = 0; i < t->count;) {
        if (retry(t->entries[i]))
            removeEntry(t, i);
        else
            i++;
    }
    zolsysSharedUnlock(gShared);
    return 0;
}

int pendingOpsCount() {
    if (pendingOpsAttach() < 0 || !lockTable())
        return -1;
    int n = table()->count;
    zolsysSharedUnlock(gShared);
    return n;
}

int deferredUnlink(const char *path) {
    if (zolsysUnlinkUnlessBusy(path) == 0)
        return 0;
    int err = errno;
    if (!zolsysIsBusyError(err))
        return -1;
    std::string full = fullPath(path);
    if (full.empty() || pendingOpsAdd(full.c_str(), nullptr) != 0) {
        errno = err;
        return -1;
    }
    errno = 0;
    return 0;
}

int deferredRename(const char *oldpath, const char *newpath) {
    if (zolsysRenameUnlessBusy(oldpath, newpath) == 0)
        return 0;
    int err = errno;
    if (!zolsysIsBusyError(err))
        return -1;
    std::string from = fullPath(oldpath);
    std::string to = from.empty() ? std::string() : fullPath(newpath);
    if (to.empty() || pendingOpsAdd(from.c_str(), to.c_str()) != 0) {
        errno = err;
        return -1;
    }
    errno = 0;
    return 0;
}

int deferredClose(int fdno) {
    int rc = zolsysClose(fdno);
    int err = errno;
    pendingOpsReplay();
    errno = err;
    return rc;
}

int deferredFclose(FILE *fp) {
    int rc = fclose(fp);
    int err = errno;
    pendingOpsReplay();
    errno = err;
    return rc;
}
