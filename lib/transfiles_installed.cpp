// The files of the transaction that installed packages also have:
// conflicts with installed packages, configuration files of an upgrade,
// replaced files, and files an erase must keep for a package that stays.
//
// Installed files are found by base name and compared by fingerprint
// first: a common base name (Makefile, __init__.py) names files of many
// packages, and only the headers with a real match get a file-info set.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/hdrutil.h"
#include "lib/transfiles.h"
#include "lib/zoldb.h"
#include "lib/zolps.h"
#include "lib/zoltd_owned.h"
#include "lib/zolts_internal.h"

namespace {

zolps problems(zolts ts) {
    if (!ts->probs)
        ts->probs = zolpsCreate();
    return ts->probs;
}

// A value fetched from a header as an array of count items of type, or
// nothing.
TdPtr fetchArray(Header h, zolTagVal tag, zolTagType type) {
    TdPtr td = fetchOwned(h, tag);
    if (!td || zoltdType(td.get()) != type || !td->data)
        return nullptr;
    return td;
}

// One installed header whose base names matched: its file list as stored,
// and its file-info set once a file really is shared.
class InstalledHeader {
  public:
    InstalledHeader(zolts ts, Header h, uint32_t rec) : ts_(ts), h_(headerLink(h)) {
        beingRemoved_ = std::binary_search(ts->removedPackages.begin(), ts->removedPackages.end(),
                                           static_cast<int32_t>(rec));
        bn_ = fetchArray(h_, ZOLTAG_BASENAMES, ZOLTYPE_STRING_ARRAY);
        dn_ = fetchArray(h_, ZOLTAG_DIRNAMES, ZOLTYPE_STRING_ARRAY);
        di_ = fetchArray(h_, ZOLTAG_DIRINDEXES, ZOLTYPE_INT32);
        st_ = fetchArray(h_, ZOLTAG_FILESTATES, ZOLTYPE_CHAR);
        if (!bn_ || !dn_ || !di_ || zoltdCount(di_.get()) != zoltdCount(bn_.get()))
            broken_ = true;
        if (st_ && (!bn_ || zoltdCount(st_.get()) != zoltdCount(bn_.get())))
            st_.reset();
    }
    ~InstalledHeader() {
        zolfiFree(fi_);
        headerFree(h_);
    }
    InstalledHeader(const InstalledHeader &) = delete;
    InstalledHeader &operator=(const InstalledHeader &) = delete;

    void item(int fileNum, fpFileHash ht, fingerPrintCache fpc);

  private:
    zolts ts_;
    Header h_;
    bool beingRemoved_ = false;
    bool broken_ = false;
    TdPtr bn_, dn_, di_, st_;
    zolfi fi_ = nullptr;
    const char *prevDn_ = nullptr;
    fingerPrint prevFp_{};
};

void InstalledHeader::item(int fileNum, fpFileHash ht, fingerPrintCache fpc) {
    if (broken_ || fileNum < 0 || static_cast<uint64_t>(fileNum) >= zoltdCount(bn_.get()))
        return;
    uint32_t dx = static_cast<const uint32_t *>(di_->data)[fileNum];
    if (dx >= zoltdCount(dn_.get()))
        return;
    const char *dn = static_cast<const char **>(dn_->data)[dx];
    const char *bn = static_cast<const char **>(bn_->data)[fileNum];
    if (!dn || !bn)
        return;

    // Files of one directory share its look-up.
    fingerPrint fp;
    if (dn == prevDn_) {
        fp = prevFp_;
        fp.baseName = bn;
    } else {
        fp = fpLookup(fpc, dn, bn, 1);
        prevDn_ = dn;
        prevFp_ = fp;
    }
    const fpFileRecord *recs = nullptr;
    int nrecs = 0;
    if (!fpFileHashGetEntry(ht, &fp, &recs, &nrecs, nullptr))
        return;

    for (int j = 0; j < nrecs; j++) {
        zolte te = static_cast<zolte>(recs[j].te);
        zolfi tefi = zolteFI(te);
        if (!tefi)
            continue;
        if (zolteType(te) == TR_ADDED) {
            if (!fi_) {
                fi_ = zolfiNew(ts_, h_, ZOLTAG_BASENAMES, ZOLFI_KEEPHEADER | ZOLFI_ERASE_SKIPS);
                if (!fi_) {
                    broken_ = true;
                    return;
                }
            }
            zolfiSetIndex(tefi, recs[j].fileIndex);
            zolfiSetIndex(fi_, fileNum);
            handleInstInstalledFile(ts_, te, tefi, h_, fi_, beingRemoved_);
        } else if (!beingRemoved_ && st_ &&
                   static_cast<const int8_t *>(st_->data)[fileNum] == ZOLFILE_STATE_NORMAL) {
            // A file shared with a package that stays is not erased.
            zolfsSetAction(zolteGetFileStates(te), static_cast<uint32_t>(recs[j].fileIndex),
                           FA_SKIP);
        }
    }
}

} // namespace

zoldbMatchIterator findBaseNamesInDB(zolts ts, uint64_t fileCount) {
    if (!ts)
        return nullptr;
    zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_BASENAMES, nullptr, 0);
    if (!mi)
        return nullptr;
    std::unordered_set<std::string_view> seen;
    seen.reserve(fileCount > SIZE_MAX / 4 ? SIZE_MAX / 4 : static_cast<size_t>(fileCount));
    uint64_t total = ts->order.size();
    uint64_t oc = 0;
    for (zolte te : ts->order) {
        zolfi fi = zolteFI(te);
        uint64_t pos = oc++;
        if (!fi)
            continue;
        zoldbCheckSignals();
        zoltsNotify(ts, nullptr, ZOLCALLBACK_TRANS_PROGRESS, pos, total);
        int fc = zolfiFC(fi);
        for (int i = 0; i < fc; i++) {
            const char *bn = zolfiBNIndex(fi, i);
            if (!bn || !seen.insert(bn).second)
                continue;
            // The empty name is looked up as its one NUL byte.
            size_t len = std::strlen(bn);
            zoldbExtendIterator(mi, bn, len ? len : 1);
        }
    }
    zoldbSortIterator(mi);
    return mi;
}

void checkInstalledFiles(zolts ts, uint64_t fileCount, fpFileHash ht, fingerPrintCache fpc) {
    if (!ts || !ht || !fpc)
        return;
    zolLog(ZOLLOG_DEBUG, "computing file dispositions\n");
    zoldbMatchIterator mi = findBaseNamesInDB(ts, fileCount);
    if (!mi || zoldbGetIteratorCount(mi) <= 0) {
        zoldbFreeIterator(mi);
        return;
    }
    // Consecutive items of one record are handled with one read of its
    // file list.
    Header cur = nullptr;
    uint32_t curRec = 0;
    std::vector<int> fileNums;
    auto flush = [&]() {
        if (cur)
            checkInstalledHeaderFiles(ts, cur, curRec, fileNums.data(), fileNums.size(), ht, fpc);
        cur = headerFree(cur);
        fileNums.clear();
    };
    while (Header h = zoldbNextIterator(mi)) {
        uint32_t rec = zoldbGetIteratorOffset(mi);
        if (!cur || rec != curRec) {
            flush();
            zoldbCheckSignals();
            cur = headerLink(h);
            curRec = rec;
        }
        fileNums.push_back(zoldbGetIteratorFileNum(mi));
    }
    flush();
    zoldbFreeIterator(mi);
}

void checkInstalledHeaderFiles(zolts ts, Header h, uint32_t rec, const int *fileNums,
                               size_t count, fpFileHash ht, fingerPrintCache fpc) {
    if (!ts || !h || !ht || !fpc || (count && !fileNums))
        return;
    InstalledHeader ih(ts, h, rec);
    for (size_t k = 0; k < count; k++)
        ih.item(fileNums[k], ht, fpc);
}

void handleInstInstalledFile(zolts ts, zolte te, zolfi fi, Header h, zolfi otherFi,
                             int beingRemoved) {
    zolfs fs = zolteGetFileStates(te);
    if (!ts || !fi || !otherFi || !fs)
        return;
    int fileNum = zolfiIndex(fi);
    int otherFileNum = zolfiIndex(otherFi);
    if (fileNum < 0 || otherFileNum < 0)
        return;
    uint32_t ix = static_cast<uint32_t>(fileNum);
    int action = zolfsGetAction(fs, ix);
    if (zolFileActionIsSkip(action))
        return;
    zolfileAttrs nflags = zolfiFFlags(fi);
    zolfileAttrs oflags = zolfiFFlags(otherFi);
    bool config = (nflags & ZOLFILE_CONFIG) || (oflags & ZOLFILE_CONFIG);

    if (zolfiCompare(otherFi, fi)) {
        bool report = !beingRemoved && !(ts->ignoreSet & ZOLPROB_FILTER_REPLACEOLDFILES);
        uint32_t tscolor = ts->color;
        if (tscolor) {
            uint32_t fcolor = zolfiFColor(fi) & tscolor;
            uint32_t ocolor = zolfiFColor(otherFi) & tscolor;
            if (fcolor && fcolor != ocolor) {
                if (ocolor & ts->prefcolor)
                    action = FA_SKIPCOLOR;
                else if (fcolor & ts->prefcolor)
                    action = FA_CREATE;
                report = false;
            }
        }
        if (report) {
            char *altNEVRA = headerGetNEVRAText(h, nullptr);
            zolpsAppend(problems(ts), ZOLPROB_FILE_CONFLICT, zolteNEVRA(te), zolteKey(te),
                        zolfiDN(fi), zolfiBN(fi), altNEVRA, 0);
            zolFree(altNEVRA);
        }
        // The installed copy is marked replaced once this one is in.
        if (!config && !zolFileActionIsSkip(action) && !beingRemoved)
            zolfsAddReplaced(fs, fileNum, static_cast<int32_t>(headerGetInstance(h)), otherFileNum);
    }
    if (config)
        action = zolfiDecideFate(otherFi, fi, !(ts->transFlags & ZOLTRANS_FLAG_ALLFILES));
    zolfiSetReplacedSize(fi, zolfiFSize(otherFi));
    zolfsSetAction(fs, ix, action);
}
