// The file steps the signature modes share: a descriptor holder that
// closes on every path out, opening with the mode's message, copying.
#pragma once

#include "core/zolio.h"

namespace zolsig {

// Holds at most one open descriptor.
struct FdHolder {
    FD_t fd = nullptr;
    FdHolder() = default;
    FdHolder(const FdHolder &) = delete;
    FdHolder &operator=(const FdHolder &) = delete;
    ~FdHolder() { close(); }
    // Closes and clears: the close's result, or 1 when there is none.
    int close();
};

// Opens name for writing ("w.ufdio") or reading ("r.ufdio") unless the
// holder has a descriptor already. 0, or 1 with "%s: open failed: %s\n".
int openStep(FdHolder &h, const char *name, bool forWrite);

// Copies everything left in the source to the target in 8192-byte blocks,
// opening either by name when its holder is empty; closes neither. 0, or
// 1 after a logged failure.
int copyData(FdHolder &src, const char *sfn, FdHolder &dst, const char *tfn);

// copyData, then both descriptors are closed and their holders cleared.
int copyStep(FdHolder &src, const char *sfn, FdHolder &dst, const char *tfn);

} // namespace zolsig
