// One reference counter for the shared objects of the system (keyrings,
// keys, headers, descriptors, database handles, transaction sets, elements,
// dependency and file-info sets, ...), with the optional trace line that
// each object's debug switch turns on.
//
// A trace format takes three values in this order: the object's address,
// a count and the caller's label, e.g. "--> ts %p ++ %d %s\n". Which count
// an unlink shows (the one before or after the drop) differs between the
// objects, so the caller says.
#pragma once

#include <cstdint>

namespace zol {

enum class RefShown { After, Before };

// Writes one trace line to standard error.
void refTrace(const char *fmt, const void *obj, int32_t count, const char *label);

class RefCount {
public:
    explicit RefCount(int32_t initial = 1) : n_(initial) {}

    // Adds a reference and returns the new count; traced with the new count.
    int32_t link(const void *obj, const char *label, bool trace, const char *fmt) {
        ++n_;
        if (trace)
            refTrace(fmt, obj, n_, label);
        return n_;
    }

    // Drops a reference and returns the count left (0: release the object).
    int32_t unlink(const void *obj, const char *label, bool trace, const char *fmt,
                   RefShown shown = RefShown::Before) {
        if (trace)
            refTrace(fmt, obj, shown == RefShown::Before ? n_ : n_ - 1, label);
        return --n_;
    }

    int32_t count() const { return n_; }

private:
    int32_t n_;
};

} // namespace zol
