// The digest layer: message digests over a stream of data, alone or as a
// bundle of several algorithms fed together (what a descriptor carries
// while a package is read), and the start and end of the cryptographic
// library for the process.
#pragma once

#include <cstddef>
#include <cstdint>

// OpenPGP hash algorithm numbers. The layer computes MD5, SHA1, MD2,
// SHA256, SHA384 and SHA512; the others have names but no digest.
enum pgpHashAlgo_e {
    PGPHASHALGO_MD5 = 1,
    PGPHASHALGO_SHA1 = 2,
    PGPHASHALGO_RIPEMD160 = 3,
    PGPHASHALGO_MD2 = 5,
    PGPHASHALGO_TIGER192 = 6,
    PGPHASHALGO_HAVAL_5_160 = 7,
    PGPHASHALGO_SHA256 = 8,
    PGPHASHALGO_SHA384 = 9,
    PGPHASHALGO_SHA512 = 10,
};
typedef int pgpHashAlgo;

// One digest in progress. Owned by whoever created or copied it; destroyed
// by zolDigestFinal.
typedef struct zolDigestCtx_s *zolDigestCtx;

// A new context, or NULL for an algorithm outside the six or when the
// cryptographic library cannot be started. flags: none defined, pass 0.
zolDigestCtx zolDigestInit(pgpHashAlgo algo, uint32_t flags);
// Feeds len bytes. 0; -1 for a NULL context.
int zolDigestUpdate(zolDigestCtx ctx, const void *data, size_t len);
// Finishes and destroys the context. Binary (asAscii 0): *datap gets a
// zolMalloc'd buffer of L bytes and *lenp L. Hexadecimal: a NUL-terminated
// text of 2L lowercase digits and *lenp 2L + 1. Either pointer may be NULL.
// 0; -1 for a NULL context (outputs untouched).
int zolDigestFinal(zolDigestCtx ctx, void **datap, size_t *lenp, int asAscii);
// An independent copy of the running state; NULL for NULL.
zolDigestCtx zolDigestDup(zolDigestCtx ctx);
// Digest length in bytes; 0 for an algorithm the layer does not compute.
size_t zolDigestLength(pgpHashAlgo algo);

// Digests of several algorithms fed from one stream. Slots are indexed by
// algorithm number (1..10); slot 0 is never used.
typedef struct zolDigestBundle_s *zolDigestBundle;

zolDigestBundle zolDigestBundleNew(void);
// 1 when a context was created in the algorithm's slot; 0 when the bundle
// is NULL, the algorithm is 0 or above 10, the slot is taken or the
// context cannot be made.
int zolDigestBundleAdd(zolDigestBundle bundle, pgpHashAlgo algo, uint32_t flags);
// Feeds every context and counts the bytes; nothing for NULL data or 0
// bytes. Returns 0.
int zolDigestBundleUpdate(zolDigestBundle bundle, const void *data, size_t len);
// Finishes one slot's context (see zolDigestFinal) and empties the slot.
// 0 without output for a NULL bundle or an algorithm above the highest in
// use; -1 for an empty slot. *datap and *lenp are always set (NULL and 0
// when nothing is handed out).
int zolDigestBundleFinal(zolDigestBundle bundle, pgpHashAlgo algo, void **datap, size_t *lenp,
                         int asAscii);
// A copy of one slot's context for the caller to finish; NULL when there
// is none.
zolDigestCtx zolDigestBundleDupCtx(zolDigestBundle bundle, pgpHashAlgo algo);
// Finishes and destroys every context and releases the bundle. NULL.
zolDigestBundle zolDigestBundleFree(zolDigestBundle bundle);

// Starts the cryptographic library (once per process, and again in a
// forked child). 0 when it runs, -1 when it cannot be started.
int zolInitCrypto(void);
// Shuts the library down when it runs. Every digest context, key and
// signature object must be released first. Returns 0.
int zolFreeCrypto(void);
