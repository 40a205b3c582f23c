// The package state machine: one element through its install or erase
// stages, and single scriptlets (transaction scripts, verify scripts).
#pragma once

#include <sys/types.h>

#include "core/zolio.h"
#include "core/zolresult.h"
#include "lib/header.h"
#include "lib/zoltag.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

typedef struct zolpsm_s *zolpsm;

// "--psmdebug" traces the machines' reference counts on standard error;
// "--psmthreads" runs each stage given to zolpsmNext in a thread of its
// own, joined at once.
extern int _psm_debug;
extern int _psm_threads;

// Stage codes (pkgStageString names them).
enum zolpsmStageCode_e : int {
    PSM_UNKNOWN = 0,
    PSM_INIT = 1,
    PSM_PRE = 2,
    PSM_PROCESS = 3,
    PSM_POST = 4,
    PSM_UNDO = 5,
    PSM_FINI = 6,
    PSM_PKGINSTALL = 7,
    PSM_PKGERASE = 8,
    PSM_PKGCOMMIT = 10,
    PSM_CREATE = 17,
    PSM_NOTIFY = 22,
    PSM_DESTROY = 23,
    PSM_COMMIT = 25,
    PSM_CHROOT_IN = 51,
    PSM_CHROOT_OUT = 52,
    PSM_SCRIPT = 53,
    PSM_TRIGGERS = 54,
    PSM_IMMED_TRIGGERS = 55,
    PSM_ZOLIO_FLAGS = 56,
    PSM_ZOLDB_ADD = 98,
    PSM_ZOLDB_REMOVE = 99,
};
typedef int zolpsmStageCode;

// The header tag of the default installation prefix, which sets how much
// of a relocatable package's paths its archive leaves out.
inline constexpr zolTagVal ZOLTAG_DEFAULTPREFIX = 1056;

// A new machine with one reference on ts and te's file-info set.
zolpsm zolpsmNew(zolts ts, zolte te);
zolpsm zolpsmLink(zolpsm psm, const char *msg);
zolpsm zolpsmUnlink(zolpsm psm, const char *msg);
// Drops a reference; the last one releases the machine. NULL.
zolpsm zolpsmFree(zolpsm psm);
// Runs one stage; its result (0 success).
int zolpsmStage(zolpsm psm, zolpsmStageCode stage);
// Runs one stage as the next one, in a thread of its own with
// "--psmthreads"; the stage's result.
int zolpsmNext(zolpsm psm, zolpsmStageCode stage);
// Runs one scriptlet of the element (script tag, interpreter tag); the
// script stage's result.
int zolpsmRunScript(zolpsm psm, zolTagVal scriptTag, zolTagVal progTag);
// The name of a stage code ("???" for an unknown one).
const char *pkgStageString(zolpsmStageCode stage);
// Marks the files this element replaces as replaced in the installed
// headers that own them. 0.
int markReplacedFiles(zolpsm psm);

// Installs the source package read from fd into "%{_sourcedir}" and
// "%{_specdir}" below the set's root. *specFilePtr (when given) gets the
// spec file's path on success, *cookie (when given) the package's cookie.
zolRC zolInstallSourcePackage(zolts ts, FD_t fd, char **specFilePtr, char **cookie);
// -1, 0 or 1 as first is older than, equal to or newer than second, by
// epoch, version and release.
int zolVersionCompareHeaders(Header first, Header second);
// Defines the global macros name, version, release and epoch from h.
void zolpsmDefineMacros(Header h);
// 1 when every "zollib(...)" requirement of h is built in; else 0 after
// naming the missing ones.
int zollibDepsCheck(Header h);
