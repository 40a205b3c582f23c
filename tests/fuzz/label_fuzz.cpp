// Package labels from the command line: the rewrite for the name index
// must refuse or rewrite every text without reading past it, and a
// rewritten key is never longer than the label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/zollog.h"
#include "lib/zolts_internal.h"

namespace {
int quiet(zollogRec *, void *) {
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (zollogSetCallback(quiet, nullptr), true);
    (void)once;
    std::string label(reinterpret_cast<const char *>(data), size);
    label = label.c_str(); // a label is a text: up to its first NUL
    std::string key, arch;
    if (zoltsRewriteLabel(label.c_str(), &key, &arch) == 0 && key.size() + arch.size() > label.size())
        abort();
    zollogClose();
    return 0;
}
