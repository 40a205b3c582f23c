// The state of the file state machine, shared by its stage files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/fsm.h"
#include "platform/zolsys_tree.h"

// The permission, set-id and sticky bits of a mode.
inline constexpr mode_t FSM_PERM_MASK = 07777;
// Padding that brings an archive position to the next member boundary.
inline size_t fsmPadLength(uint64_t pos) {
    return static_cast<size_t>((CPIO_ALIGN - pos % CPIO_ALIGN) % CPIO_ALIGN);
}

// One set of hard links: the archive members that share (dev, ino).
struct fsmHardLink {
    struct stat st;        // the first member's header
    uint16_t nlink = 0;    // members the archive promises
    uint16_t linksLeft = 0; // members seen so far
    int linkIndex = -1;    // the member whose name carries the data
    int createdPath = -1;  // that member, once the data is written
    std::vector<int> filex;             // file index of each member, -1 for none
    std::vector<const char *> nsuffix;  // the nsuffix of each member
};

struct fsm_s {
    // Paths of the current file: path is the on-disk path (hasPath false
    // for none), opath the other path of a rename, link or symlink.
    std::string path;
    bool hasPath = false;
    std::string opath;

    FD_t cfd = nullptr; // the archive stream
    FD_t rfd = nullptr; // a disk file being read
    FD_t wfd = nullptr; // a disk file being written
    std::vector<char> rdbuf, wrbuf;
    size_t rdsize = 0, rdlen = 0, rdnb = 0;
    size_t wrsize = 0, wrlen = 0, wrnb = 0;

    // The map iterator.
    zolts ts = nullptr;
    zolte te = nullptr;
    zolfi fi = nullptr;
    bool reverse = false;
    int iterIx = -1;

    int ix = -1;

    std::vector<std::unique_ptr<fsmHardLink>> links;
    std::map<std::pair<dev_t, ino_t>, fsmHardLink *> linkByInode;
    fsmHardLink *li = nullptr;

    uint64_t *archiveSize = nullptr;
    uint64_t lastReported = 0;
    uint64_t archivePos = 0;
    char **failedFile = nullptr;

    const char *subdir = nullptr;
    const char *osuffix = nullptr;
    const char *nsuffix = nullptr;
    const char *suffix = nullptr;
    char tempSuffix[64] = {};

    std::string ldn; // the last directory validated by "mkdirs"

    bool postpone = false, diskChecked = false, exists = false, mkdirsDone = false;
    bool commitNow = true;
    int rc = 0;
    // The current regular file got owner, mode and times on its descriptor.
    bool attrsOnFd = false;
    // The current file's entry was made by this run (undo may remove it).
    bool created = false;

    uint32_t mapFlags = 0;
    const char *dirName = nullptr;
    const char *baseName = nullptr;
    const unsigned char *digest = nullptr;
    size_t digestLen = 0;
    pgpHashAlgo digestAlgo = PGPHASHALGO_MD5;
    zolfileAttrs fileAttrs = ZOLFILE_NONE;
    int action = FA_UNKNOWN;
    fileStage goal = FSM_UNKNOWN, stage = FSM_UNKNOWN, nextStage = FSM_UNKNOWN;

    struct stat st; // the archive member's or the header's file
    struct stat ost; // the file on disk

    // Paths are resolved below the root of the run, never outside it.
    zolsysTree tree = nullptr;
    // Install: which files a member has delivered, and the directories
    // already cleared of leftovers of killed runs.
    std::vector<char> seen;
    std::unordered_set<std::string> leftoversScanned;
    std::unordered_set<std::string> parentsMade;
    std::unordered_map<std::string, std::unordered_set<std::string>> basesByDir;
    uint64_t notifyStep = 0;
};

// Stage bodies, by file.
int fsmStageInit(FSM_t fsm);
int fsmStageMap(FSM_t fsm);
int fsmStageProcess(FSM_t fsm);
int fsmStageVerify(FSM_t fsm);
int fsmStageMkLinks(FSM_t fsm);
int fsmStageCommit(FSM_t fsm);
int fsmStageFini(FSM_t fsm);
int fsmStageUndo(FSM_t fsm);
int fsmStageDestroy(FSM_t fsm);
int fsmStageNotify(FSM_t fsm);
int fsmStageMkdirs(FSM_t fsm);
int fsmSysStage(FSM_t fsm, fileStage stage);
int fsmArchiveStage(FSM_t fsm, fileStage stage);

// Helpers.
bool fsmIsSkipping(int action);
void fsmSetFailedFile(FSM_t fsm, const std::string &path);
void fsmClearStat(struct stat *st);
// The first member of a link set whose data never came and that is to be
// installed (its file index), or -1: a set whose members are all skipped
// misses nothing.
int fsmPendingLinkMember(FSM_t fsm, const fsmHardLink *li);
// Removes leftovers "name;xxxxxxxx" of earlier runs next to the current file.
void fsmRemoveLeftovers(FSM_t fsm);
