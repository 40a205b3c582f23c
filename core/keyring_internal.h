// The layout of public-key objects, shared by the key and keyring modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/zolrefcount.h"

struct zolPubkey_s {
    uint8_t *pkt;     // binary packets of the key
    size_t pktlen;
    uint8_t keyid[8]; // all zero when it cannot be computed
    zol::RefCount nrefs;
};
