// The hash algorithms the digest layer computes, one row each: the digest
// contexts and the signature checks read the same rows, so the two can
// never disagree on which algorithms exist or how long their digests are.
#pragma once

#include <cstddef>

#include <nss/hasht.h>
#include <nss/secoidt.h>

#include "core/digest.h"

struct zolHashAlgoRow {
    pgpHashAlgo algo;
    HASH_HashType nssType;
    SECOidTag oid;
    size_t length; // digest bytes
};

// The row of algo, or NULL when the layer does not compute it.
const zolHashAlgoRow *zolHashAlgoFind(pgpHashAlgo algo);
