/*
 * Prints one reference-count trace line, showing a null label as empty text.
 */
#include "core/zolrefcount.h"

#include <cstdio>

namespace zol {

void refTrace(const char *fmt, const void *obj, int32_t count, const char *label) {
    std::fprintf(stderr, fmt, obj, static_cast<int>(count), label ? label : "");
}

} // namespace zol
