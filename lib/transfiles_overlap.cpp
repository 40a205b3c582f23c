// Files that several elements of one transaction share: which of them
// acts, the conflicts between new packages, the final action of every
// file and its disk accounting.
//
// Every record of a fingerprint is found by its position, and the nearest
// earlier decided record of each fingerprint is remembered while the
// elements are visited in order, so that a path shared by thousands of
// packages (a common directory) costs no search per package.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/digest.h"
#include "core/zolfileutil.h"
#include "lib/disktable.h"
#include "lib/transfiles.h"
#include "lib/zolps.h"
#include "lib/zolts_internal.h"
#include "platform/zolsys.h"

namespace {

// Digest buffer of an erased configuration file.
constexpr size_t kDigestBuf = 1024;
constexpr int kNone = -1;

struct RecKey {
    const void *te;
    int fileIndex;
    bool operator==(const RecKey &o) const { return te == o.te && fileIndex == o.fileIndex; }
};
struct RecKeyHash {
    size_t operator()(const RecKey &k) const {
        return std::hash<const void *>()(k.te) ^ (std::hash<int>()(k.fileIndex) * 0x9e3779b97f4a7c15ULL);
    }
};

// Per fingerprint: how many leading records were handled in order, and
// the last of them that got an action (any, and of an install element).
struct NodeState {
    int done = 0;
    int lastAny = kNone;
    int lastInstall = kNone;
};

struct Overlaps {
    fpFileHash ht = nullptr;
    std::unordered_map<const fingerPrint *, NodeState> nodes;
    std::unordered_map<RecKey, int, RecKeyHash> position;
};

std::unordered_map<zolts, std::unique_ptr<Overlaps>> &registry() {
    static std::unordered_map<zolts, std::unique_ptr<Overlaps>> r;
    return r;
}

Overlaps *overlapsOf(zolts ts, fpFileHash ht) {
    auto &r = registry();
    auto it = r.find(ts);
    if (it == r.end() || it->second->ht != ht) {
        zolOverlapsReset(ts, ht, 0);
        it = r.find(ts);
    }
    return it->second.get();
}

int actionOf(const fpFileRecord &rec) {
    return zolfsGetAction(zolteGetFileStates(static_cast<zolte>(rec.te)),
                          static_cast<uint32_t>(rec.fileIndex));
}

bool isInstall(const fpFileRecord &rec) {
    return zolteType(static_cast<zolte>(rec.te)) == TR_ADDED;
}

// The nearest earlier record that decides for the record at pos.
int earlierRecord(const fpFileRecord *recs, int pos, bool install, const NodeState &st) {
    if (st.done == pos)
        return install ? st.lastInstall : st.lastAny;
    for (int j = pos - 1; j >= 0; j--) {
        if (install && !isInstall(recs[j]))
            continue;
        if (actionOf(recs[j]) != FA_UNKNOWN)
            return j;
    }
    return kNone;
}

// A regular configuration file being erased is kept when its copy on
// disk is not known to be the packaged one: changed, or unreadable.
int eraseConfigAction(zolfi fi) {
    pgpHashAlgo algo = 0;
    size_t len = 0;
    const unsigned char *packaged = zolfiFDigest(fi, &algo, &len);
    bool known = false;
    for (size_t k = 0; packaged && k < len; k++)
        known = known || packaged[k] != 0;
    if (!known)
        return FA_ERASE;
    const char *fn = zolfiFN(fi);
    struct stat sb;
    if (zolsysLstat(fn, &sb) != 0)
        return FA_ERASE; // nothing left to keep
    unsigned char disk[kDigestBuf];
    size_t fsize = 0;
    size_t dlen = zolDigestLength(zolfiDigestAlgo(fi));
    if (dlen == 0 || dlen > sizeof disk)
        return FA_ERASE;
    if (!S_ISREG(sb.st_mode) || zolFileDigest(zolfiDigestAlgo(fi), fn, 0, disk, &fsize) != 0)
        return FA_BACKUP;
    return dlen != len || std::memcmp(disk, packaged, len) != 0 ? FA_BACKUP : FA_ERASE;
}

zolps problems(zolts ts) {
    if (!ts->probs)
        ts->probs = zolpsCreate();
    return ts->probs;
}

} // namespace

void zolOverlapsReset(zolts ts, fpFileHash ht, uint64_t fileCount) {
    auto o = std::make_unique<Overlaps>();
    o->ht = ht;
    size_t n = fileCount > SIZE_MAX / 4 ? SIZE_MAX / 4 : static_cast<size_t>(fileCount);
    o->position.reserve(n);
    o->nodes.reserve(n / 2 + 1);
    registry()[ts] = std::move(o);
}

void zolOverlapsDrop(zolts ts) {
    registry().erase(ts);
}

void handleOverlappedFiles(zolts ts, fpFileHash ht, zolte te, zolfi fi) {
    zolfs fs = zolteGetFileStates(te);
    if (!ts || !ht || !fi || !fs)
        return;
    Overlaps *ov = overlapsOf(ts, ht);
    const bool install = zolteType(te) == TR_ADDED;
    const uint32_t tscolor = ts->color;
    const uint32_t prefcolor = ts->prefcolor;

    zolfiInit(fi, 0);
    int i;
    while ((i = zolfiNext(fi)) >= 0) {
        uint32_t ix = static_cast<uint32_t>(i);
        int action = zolfsGetAction(fs, ix);
        if (zolFileActionIsSkip(action))
            continue;
        fingerPrint *fp = zolfiFingerprint(fi, i);
        const fpFileRecord *recs = nullptr;
        const fingerPrint *key = nullptr;
        int nrecs = 0;
        if (fp)
            fpFileHashGetEntry(ht, fp, &recs, &nrecs, &key);

        // This record's position among the records of its fingerprint.
        NodeState *st = nullptr;
        int pos = kNone;
        if (key) {
            auto [nit, fresh] = ov->nodes.try_emplace(key);
            if (fresh)
                for (int j = 0; j < nrecs; j++)
                    ov->position.try_emplace(RecKey{recs[j].te, recs[j].fileIndex}, j);
            st = &nit->second;
            auto pit = ov->position.find(RecKey{te, i});
            if (pit != ov->position.end())
                pos = pit->second;
            // An index that does not describe this hash (a caller that
            // skipped addFingerprints) is not trusted: search instead.
            if (pos < 0 || pos >= nrecs || recs[pos].te != te || recs[pos].fileIndex != i) {
                pos = kNone;
                for (int j = 0; j < nrecs && pos == kNone; j++)
                    if (recs[j].te == te && recs[j].fileIndex == i)
                        pos = j;
                if (st->done > nrecs)
                    *st = NodeState{};
            }
        }
        int other = pos > 0 ? earlierRecord(recs, pos, install, *st) : kNone;
        zolte ote = other != kNone ? static_cast<zolte>(recs[other].te) : nullptr;
        zolfi ofi = ote ? zolteFI(ote) : nullptr;
        if (!ofi)
            ote = nullptr;
        // A package that lists one path twice (or reaches it twice through
        // a link) does not conflict with itself; its set keeps its cursor.
        const bool sameElement = ote == te;
        const int otherIndex = ote ? recs[other].fileIndex : -1;
        if (ofi && !sameElement)
            zolfiSetIndex(ofi, otherIndex);

        int64_t fixupSize = 0;
        bool decide = true; // an erase decides unless another package keeps the file
        if (install) {
            if (!ote) {
                if (action == FA_UNKNOWN) {
                    if (zolfiConfigConflict(fi))
                        action = (zolfiFFlags(fi) & ZOLFILE_NOREPLACE) ? FA_ALTNAME : FA_BACKUP;
                    else
                        action = FA_CREATE;
                }
            } else {
                bool colourDecided = false;
                if (!sameElement && zolfiCompare(ofi, fi)) {
                    bool report = !(ts->ignoreSet & ZOLPROB_FILTER_REPLACENEWFILES);
                    if (tscolor) {
                        colourDecided = true;
                        uint32_t fcolor = zolfiFColor(fi) & tscolor;
                        uint32_t ocolor = zolfiFColor(ofi) & tscolor;
                        if (fcolor & prefcolor) {
                            zolfsSetAction(zolteGetFileStates(ote),
                                           static_cast<uint32_t>(otherIndex), FA_SKIPCOLOR);
                            action = FA_CREATE;
                            report = false;
                        } else if (ocolor & prefcolor) {
                            action = FA_SKIPCOLOR;
                            report = false;
                        }
                    }
                    if (report)
                        zolpsAppend(problems(ts), ZOLPROB_NEW_FILE_CONFLICT, zolteNEVRA(te),
                                    zolteKey(te), zolfiDN(fi), zolfiBN(fi), zolteNEVRA(ote), 0);
                }
                fixupSize = zolfiFSizeIndex(ofi, otherIndex);
                if (zolfiConfigConflict(fi))
                    action = (zolfiFFlags(fi) & ZOLFILE_NOREPLACE) ? FA_ALTNAME : FA_SKIP;
                else if (!colourDecided)
                    action = FA_CREATE;
            }
        } else {
            if (ote) {
                uint32_t ox = static_cast<uint32_t>(otherIndex);
                if (zolfsGetAction(zolteGetFileStates(ote), ox) != FA_ERASE) {
                    // The other package installs or keeps the file.
                    action = FA_SKIP;
                    decide = false;
                } else {
                    // The last erasure of a shared file is the one that acts.
                    zolfsSetAction(zolteGetFileStates(ote), ox, FA_SKIP);
                }
            }
            if (decide && !zolFileActionIsSkip(action) &&
                zolfiFState(fi) == ZOLFILE_STATE_NORMAL) {
                bool regularConfig = zolfiWhatis(zolfiFMode(fi)) == ZOLFILE_TYPE_REG &&
                                     (zolfiFFlags(fi) & ZOLFILE_CONFIG);
                action = regularConfig ? eraseConfigAction(fi) : FA_ERASE;
            }
        }
        zolfsSetAction(fs, ix, action);

        if (fp && fp->entry)
            zoltsUpdateDSI(ts, fp->entry->dev, fp->entry->dirName, zolfiFSize(fi),
                           zolfiFReplacedSize(fi), fixupSize, action);

        if (st && pos == st->done) {
            st->done = pos + 1;
            if (action != FA_UNKNOWN) {
                st->lastAny = pos;
                if (install)
                    st->lastInstall = pos;
            }
        }
    }
}
