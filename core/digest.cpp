// Digest contexts and bundles over NSS's hash objects.
#include "core/digest.h"

#include <algorithm>
#include <cstring>

#include <nss/sechash.h>

#include "core/digest_algos.h"
#include "core/zolmem.h"
#include "core/zolpgp.h"

// NSS's MD2 loses track of its partial block when an update starts with
// one pending: data fed in pieces then digests wrongly. MD2 therefore gets
// only whole 16-byte blocks, and the rest waits here until the next update
// completes it or the digest is finished.
constexpr size_t kMd2Block = 16;

struct zolDigestCtx_s {
    pgpHashAlgo algo;
    uint32_t flags;
    HASHContext *hashctx;
    unsigned char pending[kMd2Block]; // MD2 only
    size_t npending;
};

struct zolDigestBundle_s {
    int32_t maxix;   // largest algorithm number added so far
    uint64_t nbytes; // bytes fed through zolDigestBundleUpdate
    zolDigestCtx ctxs[11];
};

namespace {

constexpr int kBundleSlots = 11;

// HASH_Update takes an unsigned int length: feed in pieces that fit, kept
// a multiple of the block size.
constexpr size_t kMaxPiece = 0xFFFFFF00u;

constexpr zolHashAlgoRow kHashAlgos[] = {
    {PGPHASHALGO_MD5, HASH_AlgMD5, SEC_OID_MD5, 16},
    {PGPHASHALGO_SHA1, HASH_AlgSHA1, SEC_OID_SHA1, 20},
    {PGPHASHALGO_MD2, HASH_AlgMD2, SEC_OID_MD2, 16},
    {PGPHASHALGO_SHA256, HASH_AlgSHA256, SEC_OID_SHA256, 32},
    {PGPHASHALGO_SHA384, HASH_AlgSHA384, SEC_OID_SHA384, 48},
    {PGPHASHALGO_SHA512, HASH_AlgSHA512, SEC_OID_SHA512, 64},
};

void destroyCtx(zolDigestCtx ctx) {
    if (ctx->hashctx)
        HASH_Destroy(ctx->hashctx);
    memset(ctx, 0, sizeof(*ctx));
    zolFree(ctx);
}

} // namespace

const zolHashAlgoRow *zolHashAlgoFind(pgpHashAlgo algo) {
    for (const zolHashAlgoRow &row : kHashAlgos)
        if (row.algo == algo)
            return &row;
    return nullptr;
}

size_t zolDigestLength(pgpHashAlgo algo) {
    const zolHashAlgoRow *row = zolHashAlgoFind(algo);
    return row ? row->length : 0;
}

zolDigestCtx zolDigestInit(pgpHashAlgo algo, uint32_t flags) {
    const zolHashAlgoRow *row = zolHashAlgoFind(algo);
    if (!row)
        return nullptr;
    HASH_HashType type = row->nssType;
    if (zolInitCrypto() != 0)
        return nullptr;
    HASHContext *h = HASH_Create(type);
    if (!h)
        return nullptr;
    HASH_Begin(h);
    auto *ctx = static_cast<zolDigestCtx>(zolCalloc(1, sizeof(zolDigestCtx_s)));
    ctx->algo = algo;
    ctx->flags = flags;
    ctx->hashctx = h;
    return ctx;
}

int zolDigestUpdate(zolDigestCtx ctx, const void *data, size_t len) {
    if (!ctx)
        return -1;
    const auto *p = static_cast<const unsigned char *>(data);
    if (!p)
        return 0;
    if (ctx->algo == PGPHASHALGO_MD2) {
        if (ctx->npending > 0) {
            size_t n = std::min(len, kMd2Block - ctx->npending);
            memcpy(ctx->pending + ctx->npending, p, n);
            ctx->npending += n;
            p += n;
            len -= n;
            if (ctx->npending < kMd2Block)
                return 0;
            HASH_Update(ctx->hashctx, ctx->pending, kMd2Block);
            ctx->npending = 0;
        }
        size_t tail = len % kMd2Block;
        memcpy(ctx->pending, p + (len - tail), tail);
        ctx->npending = tail;
        len -= tail;
    }
    while (len > 0) {
        size_t n = len < kMaxPiece ? len : kMaxPiece;
        HASH_Update(ctx->hashctx, p, static_cast<unsigned int>(n));
        p += n;
        len -= n;
    }
    return 0;
}

int zolDigestFinal(zolDigestCtx ctx, void **datap, size_t *lenp, int asAscii) {
    if (!ctx)
        return -1;
    size_t dlen = zolDigestLength(ctx->algo);
    unsigned char digest[64];
    unsigned int got = 0;
    // NSS holds no partial block now: the last piece may go in as it is.
    if (ctx->npending > 0)
        HASH_Update(ctx->hashctx, ctx->pending, static_cast<unsigned int>(ctx->npending));
    HASH_End(ctx->hashctx, digest, &got, sizeof(digest));
    if (got != dlen) // cannot happen for the six algorithms; never hand out garbage
        memset(digest, 0, sizeof(digest));
    if (asAscii) {
        if (datap)
            *datap = pgpHexStr(digest, dlen);
        if (lenp)
            *lenp = 2 * dlen + 1;
    } else {
        if (datap) {
            void *out = zolMalloc(dlen);
            memcpy(out, digest, dlen);
            *datap = out;
        }
        if (lenp)
            *lenp = dlen;
    }
    // The digest may be a secret's hash: do not leave it on the stack.
    memset(digest, 0, sizeof(digest));
    destroyCtx(ctx);
    return 0;
}

zolDigestCtx zolDigestDup(zolDigestCtx ctx) {
    if (!ctx)
        return nullptr;
    HASHContext *h = HASH_Clone(ctx->hashctx);
    if (!h)
        return nullptr;
    auto *dup = static_cast<zolDigestCtx>(zolCalloc(1, sizeof(zolDigestCtx_s)));
    dup->algo = ctx->algo;
    dup->flags = ctx->flags;
    dup->hashctx = h;
    memcpy(dup->pending, ctx->pending, ctx->npending);
    dup->npending = ctx->npending;
    return dup;
}

zolDigestBundle zolDigestBundleNew(void) {
    return static_cast<zolDigestBundle>(zolCalloc(1, sizeof(zolDigestBundle_s)));
}

int zolDigestBundleAdd(zolDigestBundle bundle, pgpHashAlgo algo, uint32_t flags) {
    if (!bundle || algo <= 0 || algo >= kBundleSlots || bundle->ctxs[algo])
        return 0;
    zolDigestCtx ctx = zolDigestInit(algo, flags);
    if (!ctx)
        return 0;
    bundle->ctxs[algo] = ctx;
    if (algo > bundle->maxix)
        bundle->maxix = algo;
    return 1;
}

int zolDigestBundleUpdate(zolDigestBundle bundle, const void *data, size_t len) {
    if (!bundle || !data || len == 0)
        return 0;
    for (int i = 0; i <= bundle->maxix; i++) {
        if (bundle->ctxs[i])
            zolDigestUpdate(bundle->ctxs[i], data, len);
    }
    bundle->nbytes += len;
    return 0;
}

int zolDigestBundleFinal(zolDigestBundle bundle, pgpHashAlgo algo, void **datap, size_t *lenp,
                         int asAscii) {
    // Callers test the outputs, not only the result: never leave them unset.
    if (datap)
        *datap = nullptr;
    if (lenp)
        *lenp = 0;
    if (!bundle || algo < 0 || algo > bundle->maxix)
        return 0;
    zolDigestCtx ctx = bundle->ctxs[algo];
    bundle->ctxs[algo] = nullptr;
    return zolDigestFinal(ctx, datap, lenp, asAscii);
}

zolDigestCtx zolDigestBundleDupCtx(zolDigestBundle bundle, pgpHashAlgo algo) {
    if (!bundle || algo < 0 || algo > bundle->maxix)
        return nullptr;
    return zolDigestDup(bundle->ctxs[algo]);
}

zolDigestBundle zolDigestBundleFree(zolDigestBundle bundle) {
    if (!bundle)
        return nullptr;
    for (int i = 0; i <= bundle->maxix; i++) {
        if (bundle->ctxs[i]) {
            zolDigestFinal(bundle->ctxs[i], nullptr, nullptr, 0);
            bundle->ctxs[i] = nullptr;
        }
    }
    memset(bundle, 0, sizeof(*bundle));
    zolFree(bundle);
    return nullptr;
}
