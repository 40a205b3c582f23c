// The per-file stages of the file state machine: init, map, process,
// verify, hard links, commit, fini, undo, destroy, notify and mkdirs.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/ugid.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/fsm_internal.h"
#include "platform/zolsys.h"

namespace {

constexpr const char kDevLog[] = "/dev/log";
constexpr const char kSuffixOrig[] = ".zolorig";
constexpr const char kSuffixSave[] = ".zolsave";
constexpr const char kSuffixNew[] = ".zolnew";
constexpr mode_t kNewDirMode = 0700;
constexpr mode_t kParentDirMode = 0755;
constexpr uint32_t kMaxLinks = 0xffff;
constexpr unsigned kRdevShift = 8;
constexpr unsigned kRdevByte = 0xff;
// Leftovers of a killed run: the name, ";" and eight hexadecimal digits.
constexpr size_t kTidSuffixLen = 9;

bool isInstall(FSM_t fsm) { return fsm->goal == FSM_PKGINSTALL; }

std::string takeString(char *s) {
    std::string out = s ? s : "";
    zolFree(s);
    return out;
}

void setPath(FSM_t fsm, std::string p) {
    fsm->path = std::move(p);
    fsm->hasPath = true;
}

void clearPath(FSM_t fsm) {
    fsm->path.clear();
    fsm->hasPath = false;
}

// The final name of the current file: directory and base name.
std::string finalPath(FSM_t fsm) {
    return std::string(fsm->dirName ? fsm->dirName : "") + (fsm->baseName ? fsm->baseName : "");
}

// The system log's socket, which a package may list but never makes; the
// "/@unixroot" form names the same place.
bool isDevLog(const std::string &path) {
    std::string p = path;
    const std::string pre = ZOLSYS_UNIXROOT;
    if (p.compare(0, pre.size(), pre) == 0 && p.size() > pre.size() && p[pre.size()] == '/')
        p.erase(0, pre.size());
    size_t n = sizeof(kDevLog) - 1;
    return p.compare(0, n, kDevLog) == 0 && (p.size() == n || p[n] == ';');
}

// Runs fn with path and opath replaced, restoring both afterwards.
template <typename Fn> int withPaths(FSM_t fsm, const std::string &opath, const std::string &path,
                                     Fn fn) {
    std::string savePath = fsm->path, saveOpath = fsm->opath;
    bool saveHas = fsm->hasPath;
    fsm->opath = opath;
    setPath(fsm, path);
    int rc = fn();
    fsm->path = std::move(savePath);
    fsm->hasPath = saveHas;
    fsm->opath = std::move(saveOpath);
    return rc;
}

dev_t headerRdev(uint16_t r) { return makedev((r >> kRdevShift) & kRdevByte, r & kRdevByte); }

bool isDevice(mode_t m) { return S_ISCHR(m) || S_ISBLK(m); }

// Header attributes of file ix onto st: owner and group by name, mode,
// type, device and time as the map flags say.
void mapAttributes(FSM_t fsm) {
    zolfi fi = fsm->fi;
    int ix = fsm->ix;
    mode_t finalMode = zolfiFModeIndex(fi, ix);
    uid_t uid = 0;
    gid_t gid = 0;
    const char *user = zolfiFUserIndex(fi, ix);
    const char *group = zolfiFGroupIndex(fi, ix);
    bool clearUid = false, clearGid = false;
    if (user && unameToUid(user, &uid) != 0) {
        if (isInstall(fsm))
            zolLog(ZOLLOG_WARNING, _("user %s does not exist - using root\n"), user);
        uid = 0;
        clearUid = true;
    }
    if (group && gnameToGid(group, &gid) != 0) {
        if (isInstall(fsm))
            zolLog(ZOLLOG_WARNING, _("group %s does not exist - using root\n"), group);
        gid = 0;
        clearGid = true;
    }
    if (fsm->mapFlags & ZOLFSM_MAP_MODE)
        fsm->st.st_mode = (fsm->st.st_mode & S_IFMT) | (finalMode & FSM_PERM_MASK);
    if (fsm->mapFlags & ZOLFSM_MAP_TYPE) {
        fsm->st.st_mode = (fsm->st.st_mode & ~S_IFMT) | (finalMode & S_IFMT);
        if (isDevice(fsm->st.st_mode) && fsm->st.st_nlink == 0)
            fsm->st.st_nlink = 1;
        fsm->st.st_rdev = headerRdev(zolfiFRdevIndex(fi, ix));
        fsm->st.st_mtime = zolfiFMtimeIndex(fi, ix);
    }
    if (fsm->mapFlags & ZOLFSM_MAP_UID)
        fsm->st.st_uid = uid;
    if (fsm->mapFlags & ZOLFSM_MAP_GID)
        fsm->st.st_gid = gid;
    // A set-id bit given to root in place of a missing owner would hand
    // root's rights to whoever runs the file.
    if (clearUid)
        fsm->st.st_mode &= ~S_ISUID;
    if (clearGid)
        fsm->st.st_mode &= ~S_ISGID;

    fsm->digest = nullptr;
    fsm->digestLen = 0;
    if (!(zoltsFlags(fsm->ts) & ZOLTRANS_FLAG_NOFILEDIGEST)) {
        size_t len = 0;
        const unsigned char *d = zolfiFDigestIndex(fi, ix, nullptr, &len);
        // An empty digest text gives zero bytes: nothing to compare with.
        if (d && len && std::any_of(d, d + len, [](unsigned char c) { return c != 0; })) {
            fsm->digest = d;
            fsm->digestLen = len;
        }
    }
}

// The payload's member must be the file the header describes: a member
// of another type, device or (for links) target would bypass what the
// header's digests vouch for.
int checkMemberType(FSM_t fsm) {
    // A header without modes vouches for no type at all.
    uint16_t hmode = zolfiFModeIndex(fsm->fi, fsm->ix);
    if ((hmode & S_IFMT) != (fsm->st.st_mode & S_IFMT))
        return CPIOERR_DIGEST_MISMATCH;
    if (isDevice(fsm->st.st_mode) &&
        fsm->st.st_rdev != headerRdev(zolfiFRdevIndex(fsm->fi, fsm->ix)))
        return CPIOERR_DIGEST_MISMATCH;
    return 0;
}

// Hard-link bookkeeping of an install: 1 to postpone the member, 0 when
// its data is written now, or a code.
int saveHardLink(FSM_t fsm) {
    auto key = std::make_pair(fsm->st.st_dev, fsm->st.st_ino);
    fsmHardLink *li;
    auto it = fsm->linkByInode.find(key);
    if (it == fsm->linkByInode.end()) {
        if (fsm->st.st_nlink > kMaxLinks)
            return CPIOERR_INTERNAL;
        auto owned = std::make_unique<fsmHardLink>();
        li = owned.get();
        li->st = fsm->st;
        li->nlink = static_cast<uint16_t>(fsm->st.st_nlink);
        li->linkIndex = fsm->ix;
        // Slots grow with the members that arrive: a link count is the
        // archive's claim, and memory follows what really came.
        fsm->links.push_back(std::move(owned));
        fsm->linkByInode.emplace(key, li);
    } else {
        li = it->second;
    }
    fsm->li = li;
    // More members than the set has links, or more data after the data was
    // written: the archive contradicts itself.
    if (li->linksLeft >= li->nlink || li->createdPath >= 0)
        return CPIOERR_INTERNAL;
    li->filex.push_back(fsm->ix);
    li->nsuffix.push_back(fsm->nsuffix);
    li->linksLeft++;

    if (fsm->st.st_size == 0 && li->linksLeft < li->nlink)
        return 1;
    for (int j = li->linksLeft - 1; j >= 0; j--) {
        int f = li->filex[j];
        if (f < 0 || fsmIsSkipping(zolfsGetAction(zolteGetFileStates(fsm->te), f)))
            continue;
        li->linkIndex = j;
        fsm->ix = f;
        clearPath(fsm);
        int rc = fsmStage(fsm, FSM_MAP);
        return rc;
    }
    return 1;
}

// A file just made already belongs to the wanted owner and group (most
// often the running user's own): the chown would only cost an inode write.
bool ownedAlready(int fd, uid_t uid, gid_t gid) {
    struct stat sb;
    return fstat(fd, &sb) == 0 && sb.st_uid == uid && sb.st_gid == gid;
}

// Writes the current regular member to path: a new file, never one that
// is there already or a link planted in its place.
int expandRegular(FSM_t fsm) {
    int rc = fsmStage(fsm, FSM_WOPEN);
    if (rc)
        return rc;
    fsm->created = true;
    uint64_t left = static_cast<uint64_t>(fsm->st.st_size);
    bool digesting = left > 0 && fsm->digest != nullptr;
    if (digesting)
        fdInitDigest(fsm->wfd, fsm->digestAlgo, 0);
    while (left > 0) {
        fsm->wrlen = static_cast<size_t>(std::min<uint64_t>(left, fsm->wrsize));
        if ((rc = fsmNext(fsm, FSM_DREAD)))
            break;
        if ((rc = fsmNext(fsm, FSM_WRITE)))
            break;
        left -= fsm->wrnb;
        if (left)
            (void)fsmNext(fsm, FSM_NOTIFY);
    }
    if (rc == 0 && digesting) {
        void *data = nullptr;
        size_t len = 0;
        (void)Fflush(fsm->wfd);
        fdFiniDigest(fsm->wfd, fsm->digestAlgo, &data, &len, 0);
        if (!data || len != fsm->digestLen || std::memcmp(data, fsm->digest, len) != 0)
            rc = CPIOERR_DIGEST_MISMATCH;
        zolFree(data);
    }
    if (rc == 0) {
        // Owner, mode and times go onto the descriptor, before the file
        // has a name anyone else could reach it by.
        int fd = Fileno(fsm->wfd);
        if (geteuid() == 0 && !ownedAlready(fd, fsm->st.st_uid, fsm->st.st_gid) &&
            fchown(fd, fsm->st.st_uid, fsm->st.st_gid) != 0)
            rc = CPIOERR_CHOWN_FAILED;
        else if (fchmod(fd, fsm->st.st_mode & FSM_PERM_MASK) != 0)
            rc = CPIOERR_CHMOD_FAILED;
        else {
            // The header's time, as for every other type: the payload's
            // member time is not what the header vouches for.
            fsm->st.st_mtime = zolfiFMtimeIndex(fsm->fi, fsm->ix);
            struct timespec ts[2];
            ts[0].tv_sec = ts[1].tv_sec = fsm->st.st_mtime;
            ts[0].tv_nsec = ts[1].tv_nsec = 0;
            if (futimens(fd, ts) != 0)
                rc = CPIOERR_UTIME_FAILED;
        }
        if (rc == 0)
            fsm->attrsOnFd = true;
    }
    int wc = fsmStage(fsm, FSM_WCLOSE);
    return rc ? rc : wc;
}

// The link target from the archive, which must be the one the header has.
int readLinkTarget(FSM_t fsm) {
    uint64_t size = static_cast<uint64_t>(fsm->st.st_size);
    if (size + 1 > fsm->rdsize)
        return CPIOERR_HDR_SIZE;
    fsm->wrlen = static_cast<size_t>(size);
    int rc = fsmNext(fsm, FSM_DREAD);
    if (rc)
        return rc;
    fsm->opath.assign(fsm->wrbuf.data(), fsm->wrnb);
    const char *want = zolfiFLinkIndex(fsm->fi, fsm->ix);
    if (want && *want && fsm->opath != want)
        return CPIOERR_DIGEST_MISMATCH;
    return 0;
}

int withMode(FSM_t fsm, mode_t perms, fileStage stage) {
    mode_t save = fsm->st.st_mode;
    fsm->st.st_mode = (save & S_IFMT) | perms;
    int rc = fsmNext(fsm, stage);
    fsm->st.st_mode = save;
    return rc;
}

// Creates the missing directories of dir (mode 0755), remembering the last
// one validated so that its prefixes are not examined again. Paths that
// exist but are not directories are left as they are.
int makeParents(FSM_t fsm, const std::string &dn) {
    std::string dir = dn;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir.size() <= 1 || dir == fsm->ldn)
        return 0;
    int rc = 0;
    for (size_t i = 1; i <= dir.size() && rc == 0; i++) {
        if (i < dir.size() && dir[i] != '/')
            continue;
        std::string prefix = dir.substr(0, i);
        // Already validated as part of the last directory.
        if (fsm->ldn.size() >= i && fsm->ldn.compare(0, i, prefix) == 0 &&
            (fsm->ldn.size() == i || fsm->ldn[i] == '/'))
            continue;
        std::string save = fsm->path;
        bool saveHas = fsm->hasPath;
        mode_t saveMode = fsm->st.st_mode;
        setPath(fsm, prefix);
        rc = fsmNext(fsm, FSM_LSTAT);
        if (rc == CPIOERR_ENOENT) {
            fsm->st.st_mode = S_IFDIR | kParentDirMode;
            rc = fsmNext(fsm, FSM_MKDIR);
            if (rc == 0)
                zolLog(ZOLLOG_DEBUG, "%s directory created with perms %04o, no context.\n",
                       prefix.c_str(), (unsigned)kParentDirMode);
        }
        fsm->st.st_mode = saveMode;
        fsm->path = save;
        fsm->hasPath = saveHas;
    }
    if (rc == 0)
        fsm->ldn = dir;
    return rc;
}

// Owner (as root), mode and times of the entry at path. A symbolic link
// gets only its owner; a link kept in place of a directory is left as it
// is: its target is not the package's to change.
int setAttributes(FSM_t fsm) {
    int rc = 0;
    if (S_ISLNK(fsm->st.st_mode))
        return geteuid() == 0 ? fsmNext(fsm, FSM_LCHOWN) : 0;
    struct stat sb;
    if (zolsysTreeLstat(fsm->tree, fsm->path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode))
        return 0;
    if (geteuid() == 0)
        rc = fsmNext(fsm, FSM_CHOWN);
    if (rc == 0)
        rc = fsmNext(fsm, FSM_CHMOD);
    if (rc == 0) {
        fsm->st.st_mtime = zolfiFMtimeIndex(fsm->fi, fsm->ix);
        rc = fsmNext(fsm, FSM_UTIME);
    }
    return rc;
}

} // namespace

bool fsmIsSkipping(int action) {
    return action == FA_SKIP || action == FA_SKIPNSTATE || action == FA_SKIPNETSHARED ||
           action == FA_SKIPCOLOR;
}

void fsmSetFailedFile(FSM_t fsm, const std::string &path) {
    if (fsm->failedFile && *fsm->failedFile == nullptr)
        *fsm->failedFile = zolStrdup(path.c_str());
}

void fsmClearStat(struct stat *st) { std::memset(st, 0, sizeof *st); }

int fsmPendingLinkMember(FSM_t fsm, const fsmHardLink *li) {
    if (li->createdPath >= 0)
        return -1;
    zolfs fs = zolteGetFileStates(fsm->te);
    for (size_t j = 0; j < li->filex.size(); j++) {
        int f = li->filex[j];
        if (f >= 0 && !fsmIsSkipping(zolfsGetAction(fs, static_cast<uint32_t>(f))))
            return f;
    }
    return -1;
}

int fsmStageInit(FSM_t fsm) {
    clearPath(fsm);
    fsm->postpone = fsm->diskChecked = fsm->exists = false;
    fsm->attrsOnFd = fsm->created = false;
    fsm->subdir = nullptr;
    fsm->suffix = fsm->tempSuffix[0] ? fsm->tempSuffix : nullptr;
    fsm->action = FA_UNKNOWN;
    fsm->osuffix = fsm->nsuffix = nullptr;
    int rc;

    if (isInstall(fsm)) {
        if ((rc = fsmNext(fsm, FSM_NEXT)))
            return rc;
        fsm->ix = zolfiFindArchivePath(fsm->fi, fsm->path.c_str());
        if (fsm->ix < 0) {
            fsmSetFailedFile(fsm, fsm->path);
            return CPIOERR_UNMAPPED_FILE;
        }
        // A second member for one file would replace what was installed.
        if (fsm->seen[fsm->ix]) {
            fsmSetFailedFile(fsm, fsm->path);
            return CPIOERR_INTERNAL;
        }
        fsm->seen[fsm->ix] = 1;
    } else {
        int fc = zolfiFC(fsm->fi);
        fsm->iterIx += fsm->reverse ? -1 : 1;
        if (fsm->iterIx < 0 || fsm->iterIx >= fc)
            return CPIOERR_HDR_TRAILER;
        fsm->ix = fsm->iterIx;
        fsm->st.st_mode = zolfiFModeIndex(fsm->fi, fsm->ix);
    }

    if ((rc = fsmNext(fsm, FSM_MAP)))
        return rc;

    if (isInstall(fsm) && (rc = checkMemberType(fsm))) {
        fsmSetFailedFile(fsm, finalPath(fsm));
        return rc;
    }

    if (fsm->hasPath && !(isInstall(fsm) && S_ISREG(fsm->st.st_mode))) {
        rc = fsmNext(fsm, (fsm->mapFlags & ZOLFSM_FOLLOW_SYMLINKS) ? FSM_STAT : FSM_LSTAT);
        if (rc == CPIOERR_ENOENT) {
            errno = 0;
            fsm->exists = false;
            rc = 0;
        } else if (rc == 0) {
            fsm->exists = true;
        } else {
            return rc;
        }
    } else {
        fsm->exists = false;
    }
    fsm->diskChecked = true;

    if (!isInstall(fsm))
        fsm->st = fsm->ost;

    mapAttributes(fsm);

    fsm->postpone = fsmIsSkipping(fsm->action);
    if (isInstall(fsm) && S_ISREG(fsm->st.st_mode) && fsm->st.st_nlink > 1) {
        rc = saveHardLink(fsm);
        if (rc < 0 || rc > 1)
            return rc;
        fsm->postpone = rc == 1;
    }
    return 0;
}

int fsmStageMap(FSM_t fsm) {
    fsm->osuffix = fsm->nsuffix = nullptr;
    if (fsm->ix < 0 || fsm->ix >= zolfiFC(fsm->fi)) {
        fsm->action = FA_UNKNOWN;
        return 0;
    }
    zolfs fs = zolteGetFileStates(fsm->te);
    bool install = zolteType(fsm->te) == TR_ADDED;
    fsm->action = zolfsGetAction(fs, static_cast<uint32_t>(fsm->ix));
    fsm->fileAttrs = zolfiFFlagsIndex(fsm->fi, fsm->ix);
    fsm->dirName = zolfiDNIndex(fsm->fi, zolfiDIIndex(fsm->fi, fsm->ix));
    fsm->baseName = zolfiBNIndex(fsm->fi, fsm->ix);

    switch (fsm->action) {
    case FA_SKIPNSTATE:
        if (install)
            zolfsSetState(fs, fsm->ix, ZOLFILE_STATE_NOTINSTALLED);
        break;
    case FA_SKIPNETSHARED:
        if (install)
            zolfsSetState(fs, fsm->ix, ZOLFILE_STATE_NETSHARED);
        break;
    case FA_SKIPCOLOR:
        if (install)
            zolfsSetState(fs, fsm->ix, ZOLFILE_STATE_WRONGCOLOR);
        break;
    default:
        break;
    }
    if (!(fsm->fileAttrs & ZOLFILE_GHOST)) {
        if (fsm->action == FA_BACKUP)
            fsm->osuffix = install ? kSuffixOrig : kSuffixSave;
        else if (fsm->action == FA_SAVE)
            fsm->osuffix = kSuffixSave;
        else if (fsm->action == FA_ALTNAME)
            fsm->nsuffix = kSuffixNew;
    }
    if ((fsm->mapFlags & ZOLFSM_MAP_PATH) || fsm->nsuffix)
        setPath(fsm, takeString(fsmFsPath(fsm, &fsm->st, fsm->subdir,
                                          fsm->suffix ? fsm->suffix : fsm->nsuffix)));
    return 0;
}

int fsmStageProcess(FSM_t fsm) {
    if (fsm->postpone)
        return fsmNext(fsm, FSM_EAT);
    mode_t m = fsm->st.st_mode;
    int rc;
    // Members may come in any order: a file before the directory the
    // package lists for it finds that directory made (its own member
    // gives it its mode later).
    if (fsm->dirName && fsm->parentsMade.insert(fsm->dirName).second &&
        (rc = makeParents(fsm, fsm->dirName)))
        return rc;
    fsmRemoveLeftovers(fsm);
    if (S_ISREG(m)) {
        rc = expandRegular(fsm);
    } else if (S_ISDIR(m)) {
        rc = fsmNext(fsm, FSM_VERIFY);
        if (rc == CPIOERR_ENOENT) {
            rc = withMode(fsm, kNewDirMode, FSM_MKDIR);
            fsm->created = rc == 0;
        }
    } else if (S_ISLNK(m)) {
        rc = readLinkTarget(fsm);
        if (rc == 0) {
            rc = fsmNext(fsm, FSM_VERIFY);
            if (rc == CPIOERR_ENOENT) {
                rc = fsmNext(fsm, FSM_SYMLINK);
                fsm->created = rc == 0;
            }
        }
    } else if (S_ISFIFO(m)) {
        rc = fsmNext(fsm, FSM_VERIFY);
        if (rc == CPIOERR_ENOENT) {
            rc = withMode(fsm, 0, FSM_MKFIFO);
            fsm->created = rc == 0;
        }
    } else if (S_ISSOCK(m) && isDevLog(fsm->path)) {
        // The system log's socket belongs to the running logger: a node
        // made here could only replace it or be left behind.
        rc = 0;
    } else if (S_ISCHR(m) || S_ISBLK(m) || S_ISSOCK(m)) {
        rc = fsmNext(fsm, FSM_VERIFY);
        if (rc == CPIOERR_ENOENT) {
            rc = fsmNext(fsm, FSM_MKNOD);
            fsm->created = rc == 0;
        }
    } else {
        rc = isDevLog(fsm->path) ? 0 : CPIOERR_UNKNOWN_FILETYPE;
    }
    if (rc == 0 && S_ISREG(m) && fsm->st.st_nlink > 1 && fsm->li) {
        fsm->li->createdPath = fsm->li->linkIndex;
        rc = fsmNext(fsm, FSM_MKLINKS);
    }
    return rc;
}

int fsmStageVerify(FSM_t fsm) {
    if (fsm->diskChecked && !fsm->exists)
        return CPIOERR_ENOENT;
    mode_t m = fsm->st.st_mode, om = fsm->ost.st_mode;
    int rc;
    if (S_ISFIFO(m)) {
        if (S_ISFIFO(om))
            return 0;
    } else if (isDevice(m)) {
        if (isDevice(om) && fsm->ost.st_rdev == fsm->st.st_rdev)
            return 0;
    } else if (S_ISDIR(m)) {
        if (S_ISDIR(om))
            return 0;
        if (S_ISLNK(om)) {
            rc = fsmNext(fsm, FSM_STAT);
            if (rc == CPIOERR_ENOENT)
                rc = 0;
            else if (rc)
                return rc;
            else if (S_ISDIR(fsm->ost.st_mode))
                return 0;
        }
    } else if (S_ISLNK(m)) {
        if (S_ISLNK(om)) {
            if ((rc = fsmNext(fsm, FSM_READLINK)))
                return rc;
            if (fsm->opath == fsm->rdbuf.data())
                return 0;
        }
    } else if (S_ISSOCK(m)) {
        if (S_ISSOCK(om))
            return 0;
    }
    if (fsm->stage == FSM_PROCESS) {
        rc = fsmNext(fsm, FSM_UNLINK);
        if (rc && rc != CPIOERR_ENOENT)
            return rc;
    }
    return CPIOERR_ENOENT;
}

int fsmStageMkLinks(FSM_t fsm) {
    fsmHardLink *li = fsm->li;
    std::string savePath = fsm->path, saveOpath = fsm->opath;
    bool saveHas = fsm->hasPath;
    const char *saveNsuffix = fsm->nsuffix;
    int saveIx = fsm->ix;
    int rc = 0;

    fsm->ix = li->filex[li->createdPath];
    clearPath(fsm);
    (void)fsmStage(fsm, FSM_MAP);
    fsm->opath = fsm->path;
    for (int j = 0; j < static_cast<int>(li->filex.size()); j++) {
        if (j == li->createdPath || li->filex[j] < 0)
            continue;
        fsm->ix = li->filex[j];
        clearPath(fsm);
        (void)fsmStage(fsm, FSM_MAP);
        if (fsmIsSkipping(fsm->action))
            continue;
        int vr = fsmStage(fsm, FSM_VERIFY);
        if (vr == 0)
            continue;
        if (vr != CPIOERR_ENOENT) {
            rc = vr;
            break;
        }
        (void)zolsysTreeUnlink(fsm->tree, fsm->path.c_str());
        vr = fsmNext(fsm, FSM_LINK);
        if (vr) {
            fsmSetFailedFile(fsm, fsm->path);
            rc = vr;
            break;
        }
        li->linksLeft--;
    }
    fsm->path = savePath;
    fsm->hasPath = saveHas;
    fsm->opath = saveOpath;
    fsm->nsuffix = saveNsuffix;
    fsm->ix = saveIx;
    (void)fsmStage(fsm, FSM_MAP);
    fsm->path = savePath;
    fsm->hasPath = saveHas;
    return rc;
}

int fsmStageCommit(FSM_t fsm) {
    int rc = 0;
    std::string final = finalPath(fsm);
    bool install = isInstall(fsm) || fsm->goal == FSM_PKGCOMMIT;

    // 1. The old file moves aside. On install the disk was not examined
    // at the final name, so look there.
    if (fsm->osuffix && fsm->diskChecked) {
        bool there = fsm->exists && fsm->goal == FSM_PKGERASE;
        if (install) {
            struct stat sb;
            there = zolsysTreeLstat(fsm->tree, final.c_str(), &sb) == 0;
        }
        if (there) {
            std::string saved = final + fsm->osuffix;
            rc = withPaths(fsm, final, saved, [&]() { return fsmNext(fsm, FSM_RENAME); });
            if (rc == 0)
                zolLog(ZOLLOG_WARNING, _("%s saved as %s\n"), final.c_str(), saved.c_str());
            rc = 0;
        }
    }

    if (fsm->goal == FSM_PKGERASE) {
        if (fsm->action != FA_ERASE)
            return 0;
        const char *who = zolteType(fsm->te) == TR_ADDED ? " install" : "   erase";
        bool missingok = (fsm->fileAttrs & ZOLFILE_MISSINGOK) != 0;
        if (S_ISDIR(fsm->st.st_mode)) {
            rc = fsmNext(fsm, FSM_RMDIR);
            bool goneOrFull = rc == CPIOERR_ENOENT || rc == CPIOERR_ENOTEMPTY;
            if (rc && !(missingok && goneOrFull)) {
                // One text for a directory that is gone or still holds files.
                if (goneOrFull)
                    zolLog(ZOLLOG_DEBUG, "%s rmdir of %s failed: Directory not empty\n", who,
                           fsm->path.c_str());
                else
                    zolLog(ZOLLOG_DEBUG, "%s rmdir of %s failed: %s\n", who, fsm->path.c_str(),
                           std::strerror(errno));
            }
        } else {
            rc = fsmNext(fsm, FSM_UNLINK);
            if (rc && !(missingok && rc == CPIOERR_ENOENT))
                zolLog(ZOLLOG_DEBUG, "%s unlink of %s failed: %s\n", who, fsm->path.c_str(),
                       std::strerror(errno));
        }
        return 0;
    }

    // 3. Install and package commit: owner, mode and times, then the new
    // file takes its real name. A regular file got its attributes on its
    // descriptor; anything else gets them under its temporary name, so
    // that the real name never shows a half-made file.
    // A socket was made under the temporary name like any other node and
    // takes its real name like one; only the system log's is left alone.
    mode_t m = fsm->st.st_mode;
    if (!isDevLog(fsm->path)) {
        if (fsm->goal == FSM_PKGCOMMIT && !fsm->exists)
            return 0; // nothing was written for this file
        if (!(S_ISREG(m) && (fsm->attrsOnFd || fsm->goal == FSM_PKGCOMMIT)))
            rc = setAttributes(fsm);
        if (rc == 0 && !S_ISDIR(m) && (fsm->subdir || fsm->suffix || fsm->nsuffix)) {
            std::string to = final + (fsm->nsuffix ? fsm->nsuffix : "");
            rc = withPaths(fsm, fsm->path, to, [&]() { return fsmNext(fsm, FSM_RENAME); });
            if (rc == 0) {
                if (fsm->nsuffix)
                    zolLog(ZOLLOG_WARNING, _("%s created as %s\n"), final.c_str(), to.c_str());
                setPath(fsm, to);
            }
        }
    }
    if (rc == 0)
        (void)fsmNext(fsm, FSM_NOTIFY);
    else
        fsmSetFailedFile(fsm, fsm->path);
    return rc;
}

int fsmStageFini(FSM_t fsm) {
    int rc = 0;
    if (!fsm->postpone && fsm->commitNow) {
        if (isInstall(fsm) && S_ISREG(fsm->st.st_mode) && fsm->st.st_nlink > 1 && fsm->li) {
            fsmHardLink *li = fsm->li;
            for (size_t j = 0; j < li->filex.size() && rc == 0; j++) {
                if (li->filex[j] < 0)
                    continue;
                fsm->ix = li->filex[j];
                clearPath(fsm);
                (void)fsmStage(fsm, FSM_MAP);
                if (!fsmIsSkipping(fsm->action))
                    rc = fsmNext(fsm, FSM_COMMIT);
                li->filex[j] = -1;
            }
        } else {
            rc = fsmNext(fsm, FSM_COMMIT);
        }
    }
    clearPath(fsm);
    fsm->opath.clear();
    fsmClearStat(&fsm->st);
    fsmClearStat(&fsm->ost);
    return rc;
}

int fsmStageUndo(FSM_t fsm) {
    if (fsm->postpone)
        return 0;
    if (isInstall(fsm) && fsm->tempSuffix[0] && fsm->hasPath && fsm->created) {
        int err = errno;
        (void)fsmStage(fsm, S_ISDIR(fsm->st.st_mode) ? FSM_RMDIR : FSM_UNLINK);
        errno = err;
    }
    if (fsm->hasPath)
        fsmSetFailedFile(fsm, fsm->path);
    return 0;
}

int fsmStageDestroy(FSM_t fsm) {
    int rc = 0;
    clearPath(fsm);
    for (auto &li : fsm->links) {
        if (rc == 0 && isInstall(fsm) && fsm->commitNow) {
            int f = fsmPendingLinkMember(fsm, li.get());
            if (f >= 0) {
                rc = CPIOERR_MISSING_HARDLINK;
                fsm->ix = f;
                (void)fsmStage(fsm, FSM_MAP);
                fsmSetFailedFile(fsm, fsm->hasPath ? fsm->path : finalPath(fsm));
            }
        }
    }
    fsm->links.clear();
    fsm->linkByInode.clear();
    fsm->li = nullptr;
    fsm->ldn.clear();
    fsm->rdbuf.clear();
    fsm->wrbuf.clear();
    return rc;
}

int fsmStageNotify(FSM_t fsm) {
    if (!isInstall(fsm))
        return 0;
    if (fsm->archivePos > fsm->lastReported &&
        fsm->archivePos - fsm->lastReported >= fsm->notifyStep) {
        fsm->lastReported = fsm->archivePos;
        (void)zoltsNotify(fsm->ts, fsm->te, ZOLCALLBACK_INST_PROGRESS, fsm->archivePos,
                          zolfiArchiveSize(fsm->fi));
    }
    return 0;
}

int fsmStageMkdirs(FSM_t fsm) {
    zolfi fi = fsm->fi;
    int fc = zolfiFC(fi), dc = zolfiDC(fi);
    zolfs fs = zolteGetFileStates(fsm->te);
    // Directories the package lists itself, and those holding a file that
    // is installed.
    std::unordered_set<std::string> listed;
    std::vector<char> used(static_cast<size_t>(dc > 0 ? dc : 0), 0);
    for (int i = 0; i < fc; i++) {
        int dx = zolfiDIIndex(fi, i);
        if (S_ISDIR(zolfiFModeIndex(fi, i))) {
            const char *dn = zolfiDNIndex(fi, dx), *bn = zolfiBNIndex(fi, i);
            listed.insert(std::string(dn ? dn : "") + (bn ? bn : "") + "/");
        }
        if (dx >= 0 && dx < dc && !fsmIsSkipping(zolfsGetAction(fs, static_cast<uint32_t>(i))))
            used[dx] = 1;
    }
    bool headerShown = false;
    int rc = 0;
    for (int dx = 0; dx < dc && rc == 0; dx++) {
        const char *dn = zolfiDNIndex(fi, dx);
        if (!used[dx] || !dn || listed.count(dn))
            continue;
        if (!headerShown) {
            zolLog(ZOLLOG_DEBUG, "========== Directories not explicitly included in package:\n");
            headerShown = true;
        }
        zolLog(ZOLLOG_DEBUG, "%10d %s\n", dx, dn);
        rc = makeParents(fsm, dn);
    }
    if (headerShown)
        zolLog(ZOLLOG_DEBUG, "==========\n");
    return rc;
}

void fsmRemoveLeftovers(FSM_t fsm) {
    if (!isInstall(fsm) || !fsm->dirName || !fsm->tempSuffix[0])
        return;
    std::string dir = fsm->dirName;
    if (!fsm->leftoversScanned.insert(dir).second)
        return;
    if (fsm->basesByDir.empty()) {
        int fc = zolfiFC(fsm->fi);
        for (int i = 0; i < fc; i++) {
            const char *dn = zolfiDNIndex(fsm->fi, zolfiDIIndex(fsm->fi, i));
            const char *bn = zolfiBNIndex(fsm->fi, i);
            if (dn && bn)
                fsm->basesByDir[dn].insert(bn);
        }
    }
    auto bases = fsm->basesByDir.find(dir);
    if (bases == fsm->basesByDir.end())
        return;
    std::vector<std::string> names;
    if (zolsysTreeList(fsm->tree, dir.c_str(), &names) != 0)
        return;
    for (const std::string &name : names) {
        if (name.size() <= kTidSuffixLen || name[name.size() - kTidSuffixLen] != ';')
            continue;
        std::string tail = name.substr(name.size() - kTidSuffixLen);
        if (tail == fsm->tempSuffix)
            continue;
        bool hex = std::all_of(tail.begin() + 1, tail.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
        if (!hex || !bases->second.count(name.substr(0, name.size() - kTidSuffixLen)))
            continue;
        std::string p = dir + name;
        struct stat sb;
        if (zolsysTreeLstat(fsm->tree, p.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode))
            (void)zolsysTreeUnlink(fsm->tree, p.c_str());
    }
}
