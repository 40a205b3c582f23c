// Fingerprints of every file of the transaction, resolved through the
// directories that the transaction itself installs as symbolic links, in
// the fingerprint-to-file hash of the preparation.
#include "core/zolsw.h"
#include "lib/transfiles.h"
#include "lib/zoldb.h"
#include "lib/zolts_internal.h"

namespace {

// The symbolic-link hash has a bucket per this many files, and this many
// more.
constexpr uint64_t kLinkBucketDivisor = 16;
constexpr uint64_t kLinkBucketExtra = 16;

} // namespace

void addFingerprints(zolts ts, uint64_t fileCount, fpFileHash ht, fingerPrintCache fpc) {
    if (!ts || !ht || !fpc)
        return;
    uint64_t buckets = fileCount / kLinkBucketDivisor + kLinkBucketExtra;
    if (buckets > INT32_MAX)
        buckets = INT32_MAX;
    fpFileHash symlinks = fpFileHashCreate(static_cast<int>(buckets), fpHashFunction, fpEqual,
                                           nullptr, nullptr);
    zolop sw = zoltsOp(ts, ZOLTS_OP_FINGERPRINT);

    for (zolte te : ts->order) {
        zolfi fi = zolteFI(te);
        if (!fi)
            continue;
        zoldbCheckSignals();
        int fc = zolfiFC(fi);
        zolswEnter(sw, 0);
        zolfiFpLookup(fi, fpc);
        zolswExit(sw, fc);
        zolfs fs = zolteGetFileStates(te);
        for (int i = 0; i < fc; i++) {
            const char *link = zolfiFLinkIndex(fi, i);
            if (!link || !*link || zolFileActionIsSkip(zolfsGetAction(fs, static_cast<uint32_t>(i))))
                continue;
            if (const fingerPrint *fp = zolfiFingerprint(fi, i))
                fpFileHashAddEntry(symlinks, fp, fpFileRecord{te, i});
        }
    }

    for (zolte te : ts->order) {
        zolfi fi = zolteFI(te);
        if (!fi)
            continue;
        zoldbCheckSignals();
        zolfs fs = zolteGetFileStates(te);
        int fc = zolfiFC(fi);
        for (int i = 0; i < fc; i++) {
            if (zolFileActionIsSkip(zolfsGetAction(fs, static_cast<uint32_t>(i))))
                continue;
            fpLookupSubdir(symlinks, ht, fpc, te, i);
        }
    }
    symlinks = fpFileHashFree(symlinks);
    zolOverlapsReset(ts, ht, fileCount);
}
