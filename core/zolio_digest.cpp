// Running digests carried by a descriptor.
#include "core/zolio_internal.h"

void fdInitDigest(FD_t fd, pgpHashAlgo hashalgo, uint32_t flags) {
    FDSANE(fd);
    fdstat_enter(fd, FDSTAT_DIGEST);
    if (!fd->digests)
        fd->digests = zolDigestBundleNew();
    zolDigestBundleAdd(fd->digests, hashalgo, flags);
    fdstat_exit(fd, FDSTAT_DIGEST, 0);
}

void fdUpdateDigestsInternal(FD_t fd, const void *buf, size_t len) {
    if (!fd->digests || !buf || len == 0)
        return;
    fdstat_enter(fd, FDSTAT_DIGEST);
    zolDigestBundleUpdate(fd->digests, buf, len);
    fdstat_exit(fd, FDSTAT_DIGEST, static_cast<ssize_t>(len));
}

void fdUpdateDigests(FD_t fd, const void *buf, size_t len) {
    FDSANE(fd);
    fdUpdateDigestsInternal(fd, buf, len);
}

void fdFiniDigest(FD_t fd, pgpHashAlgo hashalgo, void **datap, size_t *lenp, int asAscii) {
    FDSANE(fd);
    if (!fd->digests)
        return;
    fdstat_enter(fd, FDSTAT_DIGEST);
    zolDigestBundleFinal(fd->digests, hashalgo, datap, lenp, asAscii);
    fdstat_exit(fd, FDSTAT_DIGEST, 0);
}

void fdSetDigestBundle(FD_t fd, zolDigestBundle bundle) {
    FDSANE(fd);
    // Attaching and detaching only: a reader that detaches its bundle (NULL)
    // finishes and releases it itself. What is still attached when the
    // handle goes is freed with it.
    fd->digests = bundle;
}

zolDigestBundle fdGetDigestBundle(FD_t fd) {
    FDSANE(fd);
    return fd->digests;
}

void fdFreeDigestsInternal(FD_t fd) { fd->digests = zolDigestBundleFree(fd->digests); }
