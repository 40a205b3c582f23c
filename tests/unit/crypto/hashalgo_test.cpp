// The one table of hash algorithms: digest contexts, digest lengths and the
// signature checks' algorithm identifiers all come from the same rows.
#include <gtest/gtest.h>

#include <nss/sechash.h>

#include "core/digest.h"
#include "core/digest_algos.h"
#include "core/zolmem.h"

TEST(HashAlgos, ComputedAlgorithmsAgreeEverywhere) {
    const struct {
        pgpHashAlgo algo;
        size_t length;
    } rows[] = {
        {PGPHASHALGO_MD5, 16},    {PGPHASHALGO_SHA1, 20},   {PGPHASHALGO_MD2, 16},
        {PGPHASHALGO_SHA256, 32}, {PGPHASHALGO_SHA384, 48}, {PGPHASHALGO_SHA512, 64},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.algo);
        EXPECT_EQ(zolDigestLength(r.algo), r.length);
        const zolHashAlgoRow *row = zolHashAlgoFind(r.algo);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->length, r.length);
        // The signature identifier names the same hash as the context type.
        EXPECT_EQ(HASH_GetHashTypeByOidTag(row->oid), row->nssType);
        zolDigestCtx ctx = zolDigestInit(r.algo, 0);
        ASSERT_NE(ctx, nullptr);
        zolDigestUpdate(ctx, "abc", 3);
        void *data = nullptr;
        size_t len = 0;
        ASSERT_EQ(zolDigestFinal(ctx, &data, &len, 0), 0);
        EXPECT_EQ(len, r.length);
        zolFree(data);
    }
}

TEST(HashAlgos, OthersAreNotComputed) {
    const pgpHashAlgo others[] = {0, PGPHASHALGO_RIPEMD160, 4, PGPHASHALGO_TIGER192,
                                  PGPHASHALGO_HAVAL_5_160, 11, -1, 256};
    for (pgpHashAlgo algo : others) {
        SCOPED_TRACE(algo);
        EXPECT_EQ(zolHashAlgoFind(algo), nullptr);
        EXPECT_EQ(zolDigestLength(algo), 0u);
        EXPECT_EQ(zolDigestInit(algo, 0), nullptr);
    }
}
