// Running digests carried by a descriptor.
#include "core/zolio_internal.h"

void fdUpdateDigestsInternal(FD_t fd, const void *, size_t) {
    // Nothing can attach a bundle until the digest layer is wired in.
    (void)fd;
}

void fdFreeDigestsInternal(FD_t fd) { (void)fd; }
