// Trigger conditions, indexes and scripts of header blobs from outside: a
// package's triggers are matched against the package itself for every
// trigger kind, and whatever its arrays say, only scripts they really hold
// are picked. The interpreters are replaced by /bin/true before anything
// runs, so no script of the input is ever executed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/zolmacro.h"
#include "lib/header.h"
#include "lib/psm_internal.h"
#include "lib/script.h"
#include "lib/zolte.h"
#include "lib/zolts.h"
#include "lib/zoltd_owned.h"
#include "tests/fuzz/fuzz_defang.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static char tmpl[] = "/tmp/zoltrigfuzz-XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    // Temporary script files go there, never below the real root.
    addMacro(nullptr, "_tmppath", nullptr, tmpl, -1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string blob = zolFuzzDefang(data, size);
    Header h = headerCopyLoad(blob.data(), blob.size());
    if (!h)
        return 0;
    uint32_t nprogs = 0;
    if (TdPtr progs = fetchOwned(h, ZOLTAG_TRIGGERSCRIPTPROG))
        nprogs = progs->count;
    headerDel(h, ZOLTAG_TRIGGERSCRIPTPROG);
    if (nprogs > 0 && nprogs < 4096) {
        std::vector<const char *> harmless(nprogs, "/bin/true");
        headerPutStringArray(h, ZOLTAG_TRIGGERSCRIPTPROG, harmless.data(), nprogs);
    }
    zolts ts = zoltsCreate();
    zolte te = zolteNew(ts, h, TR_ADDED, nullptr, nullptr);
    if (te) {
        zolpsm psm = zolpsmNew(ts, te);
        std::vector<unsigned char> ran(8, 0);
        for (zolsenseFlags sense : {ZOLSENSE_TRIGGERPREIN, ZOLSENSE_TRIGGERIN, ZOLSENSE_TRIGGERUN,
                                    ZOLSENSE_TRIGGERPOSTUN}) {
            psm->sense = sense;
            (void)handleOneTrigger(psm, h, h, 1, nullptr, 0);
            (void)handleOneTrigger(psm, h, h, 1, ran.data(), static_cast<uint32_t>(ran.size()));
        }
        zolpsmFree(psm);
        zolteFree(te);
    }
    zoltsFree(ts);
    headerFree(h);
    return 0;
}
