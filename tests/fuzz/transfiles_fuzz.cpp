// File lists of header blobs from outside, as a package to install and as
// an installed package of the database: the skip rules, fingerprints,
// the comparison with the installed copy (its stored file list read item
// by item), the overlap pass and the disk accounting stay inside their
// arrays. Configuration files are excluded, so no file's contents are
// read; paths under /dev, /proc and /sys are spoilt first.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/disktable.h"
#include "lib/header.h"
#include "lib/transfiles.h"
#include "lib/zolfi.h"
#include "lib/zolte.h"
#include "lib/zolts.h"
#include "lib/zolts_internal.h"
#include "tests/fuzz/fuzz_defang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string blob = zolFuzzDefang(data, size);
    Header h = headerCopyLoad(blob.data(), blob.size());
    if (!h)
        return 0;
    zolts ts = zoltsCreate();
    ts->transFlags = ZOLTRANS_FLAG_NOCONFIGS | ZOLTRANS_FLAG_NODOCS;
    ts->color = size & 1 ? 3 : 0;
    ts->prefcolor = 2;
    ts->netsharedPaths = argvFree(ts->netsharedPaths);
    argvAdd(&ts->netsharedPaths, "/usr/share/doc");
    argvAdd(&ts->netsharedPaths, "/opt/n/");
    ts->installLangs = argvFree(ts->installLangs);
    argvAdd(&ts->installLangs, "de_DE");

    zolte te = zolteNew(ts, h, TR_ADDED, nullptr, nullptr);
    zolfi fi = te ? zolteFI(te) : nullptr;
    if (fi) {
        ts->order.push_back(te);
        te = nullptr;
        uint64_t n = static_cast<uint64_t>(zolfiFC(fi));
        fingerPrintCache fpc = fpCacheCreate(static_cast<int>(n / 2 + 1));
        fpFileHash ht = fpFileHashCreate(static_cast<int>(n / 2 + 1), fpHashFunction, fpEqual,
                                         nullptr, nullptr);
        zoltsInitDSI(ts);
        skipInstallFiles(ts, ts->order[0]);
        addFingerprints(ts, n, ht, fpc);
        // The same blob as an installed package, every item of its list
        // and some beyond it.
        std::vector<int> items;
        for (int i = -1; i <= zolfiFC(fi) && i < 4096; i++)
            items.push_back(i);
        checkInstalledHeaderFiles(ts, h, 1, items.data(), items.size(), ht, fpc);
        handleOverlappedFiles(ts, ht, ts->order[0], fi);
        zoltsCheckDSIProblems(ts, ts->order[0]);
        ht = fpFileHashFree(ht);
        fpc = fpCacheFree(fpc);
        zoltsFreeDSI(ts);
    }
    zolteFree(te);
    zoltsFree(ts);
    headerFree(h);
    return 0;
}
