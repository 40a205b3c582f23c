// The file state machine: puts one element's files on disk (install: the
// payload archive member by member, each file under a temporary name and
// renamed into place at commit), takes them off (erase, in reverse order)
// or renames files written earlier (package commit). Every step, system
// call and archive read is a stage of fsmStage, traced in one place and
// answered with one archive error code (lib/cpio.h).
#pragma once

#include <cstdint>
#include <sys/stat.h>

#include "core/zolio.h"
#include "lib/cpio.h"
#include "lib/zolfi.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

typedef struct fsm_s *FSM_t;

// "--fsmdebug" traces the stages; "--fsmthreads" runs each stage given to
// fsmNext in a thread of its own, joined at once.
extern int _fsm_debug;
extern int _fsm_threads;

// Stage codes. The flag bits say how a stage is traced.
enum fileStageFlags_e : int {
    FSM_MAIN = 0x8000,     // traced only with "--fsmdebug"
    FSM_INTERNAL = 0x4000, // internal stage
    FSM_SYSCALL = 0x2000,  // system call or stream operation
    FSM_DEAD = 0x1000,     // never traced
};
enum fileStage_e : int {
    FSM_UNKNOWN = 0,
    FSM_INIT = FSM_INTERNAL | FSM_DEAD | 0x01,
    FSM_PRE = FSM_INTERNAL | FSM_DEAD | 0x02,
    FSM_PROCESS = FSM_MAIN | 0x03,
    FSM_POST = FSM_INTERNAL | FSM_DEAD | 0x04,
    FSM_UNDO = 0x05,
    FSM_FINI = 0x06,

    FSM_PKGINSTALL = FSM_INTERNAL | FSM_DEAD | 0x07,
    FSM_PKGERASE = FSM_INTERNAL | FSM_DEAD | 0x08,
    FSM_PKGBUILD = FSM_INTERNAL | FSM_DEAD | 0x09,
    FSM_PKGCOMMIT = FSM_INTERNAL | FSM_DEAD | 0x0a,
    FSM_PKGUNDO = FSM_INTERNAL | FSM_DEAD | 0x0b,

    FSM_CREATE = FSM_INTERNAL | FSM_DEAD | 0x11,
    FSM_MAP = FSM_INTERNAL | FSM_DEAD | 0x12,
    FSM_MKDIRS = FSM_INTERNAL | 0x13,
    FSM_RMDIRS = FSM_INTERNAL | 0x14,
    FSM_MKLINKS = FSM_INTERNAL | 0x15,
    FSM_NOTIFY = FSM_INTERNAL | FSM_DEAD | 0x16,
    FSM_DESTROY = FSM_INTERNAL | FSM_DEAD | 0x17,
    FSM_VERIFY = FSM_INTERNAL | FSM_DEAD | 0x18,
    FSM_COMMIT = FSM_INTERNAL | FSM_DEAD | 0x19,

    FSM_UNLINK = FSM_INTERNAL | FSM_SYSCALL | 0x21,
    FSM_RENAME = FSM_INTERNAL | FSM_SYSCALL | 0x22,
    FSM_MKDIR = FSM_INTERNAL | FSM_SYSCALL | 0x23,
    FSM_RMDIR = FSM_INTERNAL | FSM_SYSCALL | 0x24,
    FSM_LSETFCON = FSM_INTERNAL | FSM_SYSCALL | 0x27,
    FSM_CHOWN = FSM_INTERNAL | FSM_SYSCALL | 0x28,
    FSM_LCHOWN = FSM_INTERNAL | FSM_SYSCALL | 0x29,
    FSM_CHMOD = FSM_INTERNAL | FSM_SYSCALL | 0x2a,
    FSM_UTIME = FSM_INTERNAL | FSM_SYSCALL | 0x2b,
    FSM_SYMLINK = FSM_INTERNAL | FSM_SYSCALL | 0x2c,
    FSM_LINK = FSM_INTERNAL | FSM_SYSCALL | 0x2d,
    FSM_MKFIFO = FSM_INTERNAL | FSM_SYSCALL | 0x2e,
    FSM_MKNOD = FSM_INTERNAL | FSM_SYSCALL | 0x2f,
    FSM_LSTAT = FSM_INTERNAL | FSM_SYSCALL | 0x30,
    FSM_STAT = FSM_INTERNAL | FSM_SYSCALL | 0x31,
    FSM_READLINK = FSM_INTERNAL | FSM_SYSCALL | 0x32,
    FSM_CHROOT = FSM_INTERNAL | FSM_SYSCALL | 0x33,
    FSM_SETCAP = FSM_INTERNAL | FSM_SYSCALL | 0x34,

    FSM_NEXT = FSM_INTERNAL | FSM_DEAD | 0x41,
    FSM_EAT = FSM_INTERNAL | FSM_DEAD | 0x42,
    FSM_POS = FSM_INTERNAL | FSM_DEAD | 0x43,
    FSM_PAD = FSM_INTERNAL | FSM_DEAD | 0x44,
    FSM_TRAILER = FSM_INTERNAL | FSM_DEAD | 0x45,
    FSM_HREAD = FSM_INTERNAL | FSM_DEAD | 0x46,
    FSM_HWRITE = FSM_INTERNAL | FSM_DEAD | 0x47,
    FSM_DREAD = FSM_INTERNAL | FSM_SYSCALL | 0x48,
    FSM_DWRITE = FSM_INTERNAL | FSM_SYSCALL | 0x49,

    FSM_ROPEN = FSM_INTERNAL | FSM_SYSCALL | 0x81,
    FSM_READ = FSM_INTERNAL | FSM_SYSCALL | 0x82,
    FSM_RCLOSE = FSM_INTERNAL | FSM_SYSCALL | 0x83,
    FSM_WOPEN = FSM_INTERNAL | FSM_SYSCALL | 0x84,
    FSM_WRITE = FSM_INTERNAL | FSM_SYSCALL | 0x85,
    FSM_WCLOSE = FSM_INTERNAL | FSM_SYSCALL | 0x86,
};
typedef int fileStage;

// The size of the machine's read and write buffers.
inline constexpr size_t FSM_BUFFER_SIZE = 65536;

// A zeroed machine with the map flags (ZOLFSM_MAP_*). fsmFree returns NULL.
FSM_t fsmNew(uint32_t mapFlags);
FSM_t fsmFree(FSM_t fsm);

// The machine of a file-info set, made on first use with the set's map
// flags and kept (and freed) by the set.
FSM_t zolfiFSM(zolfi fi);

// Runs "create" and then the goal (FSM_PKGINSTALL, FSM_PKGERASE or
// FSM_PKGCOMMIT) for element te of ts with its file-info set fi. cfd is
// the decompressed payload (install only). On success *archiveSize (when
// given) gets the bytes read from the archive. *failedFile (when given)
// is set to NULL first and, on failure, to the path of the failing file
// (the caller frees it with zolFree). 0 or an archive error code.
int fsmSetup(FSM_t fsm, fileStage goal, zolts ts, zolte te, zolfi fi, FD_t cfd,
             uint64_t *archiveSize, char **failedFile);
// Ends the run: its result (a pending hard-link set gives
// CPIOERR_MISSING_HARDLINK). Everything the run held is released.
int fsmTeardown(FSM_t fsm);

int fsmStage(FSM_t fsm, fileStage stage);
int fsmNext(FSM_t fsm, fileStage nstage);

// The on-disk path of the current file: directory + subdir + base name +
// suffix (subdir and suffix only when st is not a directory; with st NULL
// only directory + base name). A new string (zolFree).
char *fsmFsPath(FSM_t fsm, const struct stat *st, const char *subdir, const char *suffix);

// Member headers through the machine's archive stream: read into st (the
// member name becomes the machine's path), written from st and the path,
// and the trailer.
int cpioHeaderRead(FSM_t fsm, struct stat *st);
int cpioHeaderWrite(FSM_t fsm, struct stat *st);
int cpioTrailerWrite(FSM_t fsm);

// The stage's name in traces ("???" for an unknown code).
const char *fileStageString(fileStage stage);
// The action's name in traces ("" for create, copyin, copyout and erase).
const char *fileActionString(int action);
