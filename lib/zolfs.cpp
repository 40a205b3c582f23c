// Per-file states, planned actions and replaced files of an element.
#include <memory>

#include "lib/zolte_internal.h"

namespace {

// The replaced-file list starts with room for this many records and grows
// by half its size plus this many.
constexpr int kReplacedStart = 3;
constexpr int kReplacedGrowth = 2;

} // namespace

// The caller owns the returned object and gives it back to zolfsFree. The hasStates flag, set for
// added elements, is what the state accessors test before they touch the states vector, which
// stays empty for other types.
zolfs zolfsNew(uint32_t fc, zolElementType type) {
    auto fs = std::make_unique<zolfs_s>();
    fs->fc = fc;
    fs->actions.assign(fc, 0);
    // Erase elements keep the states the database recorded.
    if (type == TR_ADDED) {
        fs->states.assign(fc, 0);
        fs->hasStates = true;
    }
    return fs.release();
}

zolfs zolfsFree(zolfs fs) {
    std::unique_ptr<zolfs_s> owner(fs);
    return nullptr;
}

uint32_t zolfsFC(zolfs fs) {
    return fs ? fs->fc : 0;
}

void zolfsAddReplaced(zolfs fs, int32_t pkgFileNum, int32_t otherPkg, int32_t otherFileNum) {
    if (!fs)
        return;
    int used = static_cast<int>(fs->replaced.size());
    // Capacity runs 3, 6, 11, 18: from 6 it grows by 6 / 2 + 2 = 5.
    if (fs->allocReplaced == 0)
        fs->allocReplaced = kReplacedStart;
    else if (used >= fs->allocReplaced)
        fs->allocReplaced += fs->allocReplaced / 2 + kReplacedGrowth;
    // This may move the records, so pointers from zolfsGetReplaced or zolfsNextReplaced must not
    // be kept across an append.
    fs->replaced.reserve(static_cast<size_t>(fs->allocReplaced));
    fs->replaced.push_back({pkgFileNum, otherPkg, otherFileNum});
}

sharedFileInfo zolfsGetReplaced(zolfs fs) {
    if (!fs || fs->replaced.empty())
        return nullptr;
    return fs->replaced.data();
}

sharedFileInfo zolfsNextReplaced(zolfs fs, sharedFileInfo replaced) {
    if (!fs || !replaced || fs->replaced.empty())
        return nullptr;
    sharedFileInfo first = fs->replaced.data();
    if (replaced < first)
        return nullptr;
    // The position comes from pointer distance, so the argument must point into this list. With
    // three records, passing the second gives next = 2 and returns the third; passing the third
    // gives 3 and returns null.
    size_t next = static_cast<size_t>(replaced - first) + 1;
    return next < fs->replaced.size() ? first + next : nullptr;
}

int zolfsNumReplaced(zolfs fs) {
    return fs ? static_cast<int>(fs->replaced.size()) : 0;
}

int zolfsAllocReplaced(zolfs fs) {
    return fs ? fs->allocReplaced : 0;
}

void zolfsSetState(zolfs fs, uint32_t ix, int8_t state) {
    if (fs && fs->hasStates && ix < fs->fc)
        fs->states[ix] = state;
}

int zolfsGetState(zolfs fs, uint32_t ix) {
    // -1 marks a missing state, since 0 is the value new states start with.
    if (!fs || !fs->hasStates || ix >= fs->fc)
        return -1;
    return fs->states[ix];
}

int8_t *zolfsGetStates(zolfs fs) {
    if (!fs || !fs->hasStates)
        return nullptr;
    return fs->states.data();
}

int zolfsGetAction(zolfs fs, uint32_t ix) {
    // An index out of range reads as 0, the same as an action not yet set.
    if (!fs || ix >= fs->fc)
        return 0;
    return fs->actions[ix];
}

void zolfsSetAction(zolfs fs, uint32_t ix, int action) {
    if (fs && ix < fs->fc)
        fs->actions[ix] = action;
}
