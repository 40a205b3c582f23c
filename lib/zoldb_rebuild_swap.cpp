// Putting a rebuilt database in place: the new files are flushed once, a
// marker naming the new directory is made durable, then each new file is
// renamed over the old one with the old one's owner, mode and times. The
// next open of a database that still holds a marker finishes the renames.
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/zoldeferred.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/zoldb_internal.h"
#include "lib/zoldb_rebuild.h"
#include "lib/zoldb_rebuild_internal.h"
#include "platform/zolsys.h"

// Carries rebuilt index files into the live directory so that the work can be stopped and resumed.
// The marker file is the state shared between runs: writeMarker creates it, swapFiles moves the
// files, removeMarker takes it away. When zoldbFinishRebuild finds a marker, it checks the
// directory named there and swaps whatever files that directory still holds, so those moved
// earlier are no longer on its list. The hook below is called through stepDone and stays null
// unless something sets it.
void (*_zoldb_rebuild_step_hook)(int step) = nullptr;

namespace zolrebuild {

namespace {

constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kMarkerMode = 0644;
constexpr size_t kMarkerMax = 4096;
constexpr const char kRegionPattern[] = "/__db.???";
constexpr size_t kPidDigitsMax = 10;

bool hasSuffix(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A path that cannot be opened counts as a failed flush. Read-only flags are enough, as fsync
// flushes the file behind the descriptor and not just what was written through it.
int syncPath(const std::string &path, int flags) {
    int fd = zolsysOpen(path.c_str(), flags);
    if (fd < 0)
        return -1;
    int rc = fsync(fd);
    deferredClose(fd);
    return rc;
}

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is a failure too, since retrying it could loop without end. A short
        // write only moves done forward, and the loop sends the rest.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns the first line of the marker without its newline, from at most 4096 bytes. An unreadable
// marker gives an empty string, which siblingNamed rejects, so the open is refused.
std::string readMarker(const std::string &path) {
    int fd = zolsysOpen(path.c_str(), O_RDONLY);
    if (fd < 0)
        return {};
    std::string text(kMarkerMax, '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    deferredClose(fd);
    text.resize(got);
    size_t nl = text.find('\n');
    if (nl != std::string::npos)
        text.resize(nl);
    return text;
}

std::string lastComponent(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The new directory a marker may name: the sibling "<dir>rebuilddb.<pid>"
// of the database directory, nothing else. "" when the marker names
// anything else.
std::string siblingNamed(const std::string &dir, const std::string &marker) {
    // Only the last component of the marker is used, and the result is built on dir. With dir
    // "/db/pkg", the marker "/old/pkgrebuilddb.12" gives "/db/pkgrebuilddb.12", so the marker
    // still works when the database is reached by another path.
    std::string base = lastComponent(dir);
    std::string named = lastComponent(marker);
    std::string prefix = base + ZOLDB_REBUILD_SIBLING;
    // A name as long as the prefix has no digits after it and is rejected. An empty base means
    // that dir is empty or ends in a slash, which leaves no sibling to name.
    if (base.empty() || named.size() <= prefix.size() || named.compare(0, prefix.size(), prefix) != 0)
        return {};
    std::string digits = named.substr(prefix.size());
    if (digits.size() > kPidDigitsMax || digits.find_first_not_of("0123456789") != std::string::npos)
        return {};
    return dir + ZOLDB_REBUILD_SIBLING + digits;
}

} // namespace

void stepDone(int step) {
    if (_zoldb_rebuild_step_hook)
        _zoldb_rebuild_step_hook(step);
}

bool exists(const std::string &path) {
    struct stat st;
    return zolsysLstat(path.c_str(), &st) == 0;
}

std::vector<std::string> indexFileNames(zoldb db) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (zolTagVal tag : db->db_tags) {
        if (dbiTagIsSkipped(tag))
            continue;
        dbiIndex dbi = dbiConfigNew(db, tag);
        // The name is copied because dbi is freed on the next line.
        std::string name = dbi && dbi->dbi_file ? dbi->dbi_file : "";
        dbiConfigFree(dbi);
        if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
            continue;
        // Tags may share one file, which is listed at the place of the first tag that names it; a
        // second entry would have it handled twice.
        if (seen.insert(name).second)
            names.push_back(name);
    }
    return names;
}

bool isScratchFile(const std::string &name) {
    // The marker counts as scratch so that filesIn does not offer it to swapFiles as an index
    // file.
    return name.compare(0, 5, "__db.") == 0 || hasSuffix(name, "-journal") || hasSuffix(name, "-wal") ||
           hasSuffix(name, "-shm") || name == ZOLDB_REBUILD_MARKER;
}

std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = zolsysOpendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || isScratchFile(name))
            continue;
        struct stat st;
        // lstat does not follow links, so a symbolic link is left out even when it points to a
        // regular file.
        if (zolsysLstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(d);
    return names;
}

int syncFiles(const std::string &dir, const std::vector<std::string> &names) {
    int rc = 0;
    for (const std::string &name : names) {
        std::string path = dir + "/" + name;
        if (exists(path) && syncPath(path, O_RDONLY) != 0)
            rc = -1;
    }
    // Flushing the files saves their contents, but their names are entries of the directory, which
    // needs its own flush. An earlier failure does not end the loop, so the remaining files are
    // still flushed.
    if (syncPath(dir, O_RDONLY | O_DIRECTORY) != 0)
        rc = -1;
    return rc;
}

int writeMarker(const std::string &dir, const std::string &newdbpath) {
    std::string marker = dir + "/" + ZOLDB_REBUILD_MARKER;
    // The text goes to a temporary name and is flushed before the rename, so a reader finds either
    // no new marker or a complete one, not a half-written line.
    std::string tmp = marker + ".new";
    int fd = zolsysOpen(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kMarkerMode);
    bool ok = fd >= 0 && writeAll(fd, newdbpath + "\n") && fsync(fd) == 0;
    if (fd >= 0 && deferredClose(fd) != 0)
        ok = false;
    if (ok && deferredRename(tmp.c_str(), marker.c_str()) != 0)
        ok = false;
    // The rename itself is durable only once the directory has been flushed.
    if (ok && syncPath(dir, O_RDONLY | O_DIRECTORY) != 0)
        ok = false;
    if (!ok) {
        zolLog(ZOLLOG_ERR, _("cannot write %s: %s\n"), marker.c_str(), std::strerror(errno));
        deferredUnlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int removeMarker(const std::string &dir) {
    std::string marker = dir + "/" + ZOLDB_REBUILD_MARKER;
    // A marker that is already gone is the wanted result. The directory is flushed even then, so
    // that the removal survives a crash.
    if (deferredUnlink(marker.c_str()) != 0 && errno != ENOENT)
        return -1;
    return syncPath(dir, O_RDONLY | O_DIRECTORY);
}

int swapFiles(const std::string &olddir, const std::string &newdir,
              const std::vector<std::string> &names, int *step) {
    int failed = 0;
    for (const std::string &name : names) {
        std::string from = newdir + "/" + name;
        std::string to = olddir + "/" + name;
        struct stat st;
        // Missing from newdir means moved by an earlier run, so it is no failure. This is what
        // makes the swap repeatable.
        if (zolsysLstat(from.c_str(), &st) != 0)
            continue;
        struct stat old;
        // The old file's attributes must be read before the rename, which replaces that file. When
        // there is none, st keeps the values of the new file and the calls below put those back.
        if (zolsysStat(to.c_str(), &old) == 0)
            st = old;
        if (deferredRename(from.c_str(), to.c_str()) != 0) {
            // Another process finishing the same swap got there first.
            if (errno != ENOENT)
                failed++;
            continue;
        }
        (void)zolsysChown(to.c_str(), st.st_uid, st.st_gid);
        (void)zolsysChmod(to.c_str(), st.st_mode & kPermissionBits);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)zolsysUtimensat(to.c_str(), times, 0);
        // Counts completed renames only; skipped and failed names do not advance it.
        stepDone(++*step);
    }
    return failed;
}

int removeRegionFiles(const std::string &dir) {
    glob_t g;
    // Zeroed so that globfree has a valid structure to work on even when glob fails or matches
    // nothing. In both cases the result is 0.
    std::memset(&g, 0, sizeof(g));
    std::string pattern = dir + kRegionPattern;
    int rc = 0;
    if (zolsysGlob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; i++)
            rc += deferredUnlink(g.gl_pathv[i]);
    }
    globfree(&g);
    return rc;
}

} // namespace zolrebuild

using namespace zolrebuild;

int zoldbRemoveEnvFiles(const char *prefix, const char *dbpath) {
    // A null prefix or dbpath counts as empty. Prefix "/mnt" with dbpath "/db" gives "/mnt//db",
    // where the doubled slash does no harm.
    std::string dir = std::string(prefix ? prefix : "") + "/" + (dbpath ? dbpath : "");
    return removeRegionFiles(dir);
}

int zoldbFinishRebuild(zoldb db) {
    std::string dir = zoldbHomePath(db);
    std::string marker = dir + "/" + ZOLDB_REBUILD_MARKER;
    if (!exists(marker))
        return 0;
    std::string named = readMarker(marker);
    std::string newdir = siblingNamed(dir, named);
    if (newdir.empty()) {
        zolLog(ZOLLOG_ERR, _("%s names no rebuilt database (%s): remove it to open the database\n"),
               marker.c_str(), named.c_str());
        return -1;
    }
    // Without the new directory there is nothing left to move, so only the marker has to go.
    if (!exists(newdir))
        return removeMarker(dir) == 0 ? 0 : -1;

    zolLog(ZOLLOG_WARNING, _("finishing the interrupted rebuild of %s from %s\n"), dir.c_str(),
           newdir.c_str());
    sigset_t mask;
    // Signals stay blocked until the single exit below; an early return in between would leave
    // them blocked in the caller.
    blockSignals(&mask);
    int step = 0;
    int failed = swapFiles(dir, newdir, filesIn(newdir), &step);
    // Region files are not in the list from filesIn, so they are still here and would make the
    // rmdir below fail.
    removeRegionFiles(newdir);
    int rc = 0;
    if (failed) {
        zolLog(ZOLLOG_ERR, _("failed to replace old database with new database!\n"));
        zolLog(ZOLLOG_ERR, _("replace files in %s with files from %s to recover"), dir.c_str(),
               newdir.c_str());
        // The marker is left in place, so the next open tries the remaining files again.
        rc = -1;
    } else if (removeMarker(dir) != 0) {
        rc = -1;
    } else if (zolsysRmdir(newdir.c_str()) != 0) {
        // The swap is complete and the marker gone by now, so a leftover directory is logged but
        // does not stop the open.
        zolLog(ZOLLOG_ERR, _("failed to remove directory %s: %s\n"), newdir.c_str(), std::strerror(errno));
    }
    unblockSignals(&mask);
    return rc;
}
