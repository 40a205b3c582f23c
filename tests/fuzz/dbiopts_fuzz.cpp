// The index-option reader on arbitrary text; and the flag text of the
// configuration it produced.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/dbiconfig.h"
#include "lib/dbiconfig_internal.h"

namespace {
int quiet(zollogRec *, void *) { return 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zollogSetCallback(quiet, nullptr);
    std::string text(reinterpret_cast<const char *>(data), size);
    dbiIndex dbi = dbiConfigParse(text.c_str());
    zolFree(dbiFlagsText(dbi->dbi_eflags | dbi->dbi_oeflags, 1));
    zolFree(dbiFlagsText(dbi->dbi_oflags | dbi->dbi_oeflags, 0));
    dbiConfigFree(dbi);
    zollogClose();
    return 0;
}
