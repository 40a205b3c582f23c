// The transaction set: creation and release, its plain accessors, the
// root directory, progress notification, problems, cleaning and emptying.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "core/argv.h"
#include "core/zolfileutil.h"
#include "core/zolio.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolurl.h"
#include "lib/zolal.h"
#include "lib/zolps.h"
#include "lib/zolte.h"
#include "lib/zolts_internal.h"


// Hook for releasing the disk space table; zoltsFree calls it only when both the hook and the
// table are set.
void (*zoltsFreeDiskTable)(zolDiskSpaceInfo dsi) = nullptr;

namespace {

const char *const kTsTrace[2] = {"--> ts %p ++ %d %s\n", "--> ts %p -- %d %s\n"};

// The growth step of the set's arrays.
constexpr size_t kDelta = 5;

// The preferred colour when the configuration names none.
constexpr uint32_t kDefaultPrefColor = 2;

// A ":"-separated path list from a macro, or none when the macro is not
// defined (its expansion still begins with "%").
ARGV_t splitMacroList(const char *macro) {
    char *text = zolExpand(macro, nullptr);
    ARGV_t list = nullptr;
    // An undefined macro comes back as its own text, starting with "%", and must not be taken for
    // a path. The list then stays NULL, which callers read as no restriction set here.
    if (text && text[0] != '%')
        argvSplit(&list, text, ":");
    zolFree(text);
    return list;
}

} // namespace

// Makes a set with its defaults read from the configuration macros, so those must be loaded
// beforehand. Root directory, elements and callbacks are left for the setters.
zolts zoltsCreate(void) {
    auto ts = std::make_unique<zolts_s>();
    // A negative byte count starts the stopwatch with its counters reset.
    zolswEnter(&ts->ops[ZOLTS_OP_TOTAL], -1);
    // The transaction id is the clock in seconds, so two sets made within the same second start
    // with the same id. zoltsSetTid can replace it.
    ts->tid = static_cast<int32_t>(time(nullptr));
    ts->color = static_cast<uint32_t>(zolExpandNumeric("%{?_transaction_color}"));
    ts->prefcolor = static_cast<uint32_t>(zolExpandNumeric("%{?_prefer_color}"));
    // A configured 0 cannot be told from a missing setting here: both end up as 2.
    if (ts->prefcolor == 0)
        ts->prefcolor = kDefaultPrefColor;
    ts->netsharedPaths = splitMacroList("%{_netsharedpath}");
    ts->installLangs = splitMacroList("%{_install_langs}");
    if (ts->installLangs) {
        // "all" anywhere in the list cancels it: "de:all" leaves no list at all. The break is
        // needed because l points into the array just freed.
        for (ARGV_t l = ts->installLangs; *l; l++) {
            if (strcmp(*l, "all") == 0) {
                ts->installLangs = argvFree(ts->installLangs);
                break;
            }
        }
    }
    ts->removedPackages.reserve(kDelta);
    return ts.release();
}

zolts zoltsLink(zolts ts, const char *msg) {
    if (ts)
        ts->nrefs.link(ts, msg, _zolts_debug, kTsTrace[0]);
    return ts;
}

// Only gives back a reference; it does not release the set's contents, which is the work of
// zoltsFree. The NULL result lets callers clear their pointer.
zolts zoltsUnlink(zolts ts, const char *msg) {
    if (ts)
        ts->nrefs.unlink(ts, msg, _zolts_debug, kTsTrace[1]);
    return nullptr;
}

zolts zoltsFree(zolts ts) {
    if (!ts)
        return nullptr;
    // While others still hold the set, this drops one reference and leaves the contents alone.
    // Only the last holder goes on to the teardown.
    if (ts->nrefs.count() > 1)
        return zoltsUnlink(ts, "tsCreate");

    // The elements go first, while the rest of the set is still whole.
    zoltsEmpty(ts);
    zoltsCloseDB(ts);
    ts->removedPackages.clear();
    if (ts->dsi && zoltsFreeDiskTable)
        zoltsFreeDiskTable(ts->dsi);
    ts->dsi = nullptr;
    zoltsSetScriptFd(ts, nullptr);
    ts->rootDir = zolFreeT(ts->rootDir);
    ts->currDir = zolFreeT(ts->currDir);
    ts->order.clear();
    ts->keyring = zolKeyringFree(ts->keyring);
    ts->netsharedPaths = argvFree(ts->netsharedPaths);
    ts->installLangs = argvFree(ts->installLangs);
    // The statistics are read from the set, so they must be printed before it is deleted below.
    if (_zolts_stats)
        zoltsPrintStats(ts);
    ts->nrefs.unlink(ts, "tsCreate", _zolts_debug, kTsTrace[1]);
    std::unique_ptr<zolts_s> owner(ts);
    return nullptr;
}

// --- accessors -------------------------------------------------------------

zoltransFlags zoltsFlags(zolts ts) {
    return ts ? ts->transFlags : 0;
}

zoltransFlags zoltsSetFlags(zolts ts, zoltransFlags flags) {
    return ts ? std::exchange(ts->transFlags, flags) : 0;
}

zolVSFlags zoltsVSFlags(zolts ts) {
    return ts ? ts->vsflags : 0;
}

// Returns the old flags so that they can be put back: zolteFDHeader adds one flag, reads the
// package and then restores the saved value.
zolVSFlags zoltsSetVSFlags(zolts ts, zolVSFlags vsflags) {
    return ts ? std::exchange(ts->vsflags, vsflags) : 0;
}

zolprobFilterFlags zoltsFilterFlags(zolts ts) {
    return ts ? ts->ignoreSet : 0;
}

uint32_t zoltsColor(zolts ts) {
    return ts ? ts->color : 0;
}

uint32_t zoltsSetColor(zolts ts, uint32_t color) {
    return ts ? std::exchange(ts->color, color) : 0;
}

uint32_t zoltsPrefColor(zolts ts) {
    return ts ? ts->prefcolor : 0;
}

uint32_t zoltsSetPrefColor(zolts ts, uint32_t color) {
    return ts ? std::exchange(ts->prefcolor, color) : 0;
}

int32_t zoltsTid(zolts ts) {
    return ts ? ts->tid : -1;
}

int32_t zoltsSetTid(zolts ts, int32_t tid) {
    return ts ? std::exchange(ts->tid, tid) : -1;
}

// NULL until a root has been set. The result points into the set's own string, so it is valid only
// until the root is changed or the set freed.
const char *zoltsRootDir(zolts ts) {
    if (!ts || !ts->rootDir)
        return nullptr;
    const char *path = nullptr;
    switch (urlPath(ts->rootDir, &path)) {
    case URL_IS_UNKNOWN:
        return ts->rootDir;
    case URL_IS_PATH:
        return path;
    default:
        return "/@unixroot";
    }
}

// Stores the root as an absolute path that ends in "/". NULL selects "/". A refused path returns
// -1 and leaves the previous root in place.
int zoltsSetRootDir(zolts ts, const char *rootDir) {
    // Only an absolute path can be a root: a relative one, a drive letter
    // or a URL would leave the files outside the root the user meant.
    if (!ts || (rootDir && rootDir[0] != '/'))
        return -1;
    ts->rootDir = zolFreeT(ts->rootDir);
    char *root = zolGetPath(rootDir ? rootDir : "/", nullptr);
    if (!root || root[0] == '\0') {
        zolFree(root);
        root = zolStrdup("/");
    }
    // "/" already ends in a slash. Otherwise one is added: "/mnt" has length 4, so 6 bytes are
    // allocated for "/mnt/" and its terminator.
    if (strcmp(root, "/") != 0) {
        size_t len = strlen(root);
        char *withSlash = static_cast<char *>(zolMalloc(len + 2));
        memcpy(withSlash, root, len);
        withSlash[len] = '/';
        withSlash[len + 1] = '\0';
        zolFree(root);
        root = withSlash;
    }
    ts->rootDir = root;
    return 0;
}

const char *zoltsCurrDir(zolts ts) {
    return ts ? ts->currDir : nullptr;
}

// Keeps a copy; NULL just clears the stored directory.
void zoltsSetCurrDir(zolts ts, const char *currDir) {
    if (!ts)
        return;
    ts->currDir = zolFreeT(ts->currDir);
    if (currDir)
        ts->currDir = zolStrdup(currDir);
}

FD_t zoltsScriptFd(zolts ts) {
    return ts ? ts->scriptFd : nullptr;
}

void zoltsSetScriptFd(zolts ts, FD_t scriptFd) {
    if (!ts)
        return;
    // The set forgets the stream whether or not its owner still holds it:
    // a stream given back must not be touched again by the set.
    if (ts->scriptFd) {
        fdFree(ts->scriptFd, "zoltsSetScriptFd");
        ts->scriptFd = nullptr;
    }
    // The set takes its own reference, so the caller keeps its own and still has to release it.
    if (scriptFd)
        ts->scriptFd = fdLink(scriptFd, "zoltsSetScriptFd");
}

int zoltsNElements(zolts ts) {
    return ts ? static_cast<int>(ts->order.size()) : 0;
}

zolte zoltsElement(zolts ts, int ix) {
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. With three elements, 0 to 2 are valid.
    if (!ts || ix < 0 || static_cast<size_t>(ix) >= ts->order.size())
        return nullptr;
    return ts->order[static_cast<size_t>(ix)];
}

void *zoltsSpec(zolts ts) {
    return ts ? ts->spec : nullptr;
}

// Hands the old pointer back to the caller. The set never frees a spec, not even in zoltsFree.
void *zoltsSetSpec(zolts ts, void *spec) {
    if (!ts)
        return nullptr;
    void *old = ts->spec;
    ts->spec = spec;
    return old;
}

int zoltsSetSolveCallback(zolts ts, zolSolveFunction solve, const void *solveData) {
    if (ts) {
        ts->solve = solve;
        ts->solveData = solveData;
    }
    return 0;
}

// --- progress --------------------------------------------------------------

int zoltsSetNotifyCallback(zolts ts, zolCallbackFunction notify, void *notifyData) {
    if (ts) {
        ts->notify = notify;
        ts->notifyData = notifyData;
    }
    return 0;
}

// Passes an event to the callback and returns its answer; for the open event zolteFDHeader uses
// that as the package stream. NULL may also mean that no callback is set.
void *zoltsNotify(zolts ts, zolte te, zolCallbackType what, uint64_t amount, uint64_t total) {
    if (!ts || !ts->notify)
        return nullptr;
    // zolteHeader gives a new reference, which keeps the header alive during the callback even if
    // that closes the element. It is NULL for an element that is not open.
    Header h = te ? zolteHeader(te) : nullptr;
    const void *key = te ? zolteKey(te) : nullptr;
    void *ptr = ts->notify(h, what, amount, total, key, ts->notifyData);
    headerFree(h);
    return ptr;
}

// --- problems and cleaning ---------------------------------------------------

zolps zoltsProblems(zolts ts) {
    // The caller gets a new reference to release with zolpsFree, unlike zoltePS, which lends the
    // element's own.
    if (!ts || !ts->probs)
        return nullptr;
    return zolpsLink(ts->probs);
}

void zoltsCleanProblems(zolts ts) {
    if (ts && ts->probs)
        ts->probs = zolpsFree(ts->probs);
}

// Drops the data needed only for dependency checking, along with the problems. The elements stay
// in the set, but without their dependency sets.
void zoltsClean(zolts ts) {
    if (!ts)
        return;
    for (zolte te : ts->order)
        zolteCleanDS(te);
    ts->addedPackages = zolalFree(ts->addedPackages);
    ts->numAddedPackages = 0;
    zoltsCleanProblems(ts);
}

// Removes all elements but keeps the set usable, with its flags, root and callbacks unchanged.
void zoltsEmpty(zolts ts) {
    if (!ts)
        return;
    zoltsClean(ts);
    // The elements can be freed in any order, since zolteFree cuts its dependsOn links in both
    // directions. The loop takes references so that each slot is overwritten with NULL.
    for (zolte &te : ts->order)
        te = zolteFree(te);
    ts->order.clear();
    ts->ntrees = 0;
    ts->maxDepth = 0;
    ts->removedPackages.clear();
}
