// The keyring of the package fuzzers: the public keys that signed their
// seeds, so that a seed's signature checks run to the end rather than
// stopping at an unknown key. Made once and kept for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/keyring.h"

// Public keys of the seeds' signers (RSA and DSA), binary packets in hex.
inline const char *const zolFuzzSeedKeys[] = {
    "988d046b30369b010400b999e69129ad075b7ec871bb7d2d7ec92fbe85cec79f1393d401d27a53e5c01735a514817cb5"
    "ddd2beb3a4bcb81ffbdac2007474b66f099bd424be9c8a4603d3156dae23694329a6ee10bdc17dbd9636422c88a6497a"
    "c63f7acef2b255b797b3970f5f444d501981b962a0ee19aa2ce9d490584aad9dc97d28c04461cb4e0bcb0011010001b4"
    "1c5a6f6c2046757a7a20525341203c66727361407a6f6c2e746573743e88ce0413010a00381621049263c8cedc1b5584"
    "51a1b89f3efbc71d063cce1505026b30369b021b03050b0908070206150a09080b020416020301021e01021780000a09"
    "103efbc71d063cce15282703ff613784d7c328832ba93857d7bb16d349d8ba5ed80423f25b06025763b5bc15c6da44ea"
    "6828950f6a6fbb52a5a514f0e84dda4585958c9e56acb311768b41728e02bae06a91deb07afbaeb958fc5e1a951a01cc"
    "43ee41b56979866cb1073b89e4a43e6e206afcd807f641b5c7f175afc346e645cfddc5bae1ca9182e7caa3c22b",
    "9901a2046b30369b1104008f63f8c0c9bc42ced701d6d4abdea913c375cf1415aa770a03a1fe1e2901702be4b893967b"
    "18028e325d0a2ee048f1f5f083d294b4d2f3a524c4d39a7e9008a84b0630a1403801c2e45e61393d017b795940a9742c"
    "83dd4d78077c03241a5a5639a7a763dd9d721b814e4263b3523e5c5cbec9e7107ffd82d7fc12e0b2c64e2b00a0fe7ed8"
    "5a47b01adfec7cd4ab75317c4d76b0e8db03fe3055073607c51d67a1d5286790bf62ad857d6c3a708cc3727fad072d59"
    "7cc4bf30b93a54c92c34fec0c5df1a354dc7a72f8c784b73933983c13aaaf4c38ff34a0608a2f21c9ccac72745d33ca4"
    "0cdc282a18dec5d02aceed89cd853690fd0895939667c1774b622adf595620c0e0b1c4acd20448b1bdadc9e20d7f5909"
    "c9d1a003ff7f9766385da2be41ff7920524bf3912f1fa8991b13840c87803635e615f31da5723cf2755fc9532c0a9a68"
    "129abe9e472f936f704793b1254ef2ea0e36deef614e010c23708bd7dd56264b0fedd19c41a8683b237dc87a78287124"
    "91f90dd1d51212a42c4d222801c83689a52f9fe12ed64d270bd43f6844d2bd0aa6a335b935b41c5a6f6c2046757a7a20"
    "445341203c66647361407a6f6c2e746573743e8878041311020038162104b191dfc53205f55ebecf2828782765a2b823"
    "ac7b05026b30369b021b03050b0908070206150a09080b020416020301021e01021780000a0910782765a2b823ac7ba2"
    "2400a099b4d160899f01f20b5a02feec65c687c0108f1a009f78b459fe8427704557471b664348ad5c4614e95a",
};

// Turns each pair of digits into one byte, so "0aff" gives the two bytes 0x0a and 0xff. The loop
// tests p[0] before p[1] and so stops at the terminator; an odd last digit is ignored. A pair that
// does not start with a number makes std::stoi throw.
inline std::string zolFuzzUnhex(const char *h) {
    std::string out;
    for (const char *p = h; p[0] && p[1]; p += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

// The lambda runs on the first call, and later calls return the same handle without parsing the
// keys again. Callers share it and must not free it, since the next input uses it too.
inline zolKeyring zolFuzzSeedKeyring() {
    static zolKeyring kr = [] {
        zolKeyring k = zolKeyringNew();
        for (const char *hex : zolFuzzSeedKeys) {
            std::string pkt = zolFuzzUnhex(hex);
            // The length comes from the string object because a binary packet may contain zero
            // bytes, at which a C string would end. pkt is local to this pass of the loop, so the
            // pointer is good only until the pass ends.
            zolPubkey key = zolPubkeyNew(reinterpret_cast<const uint8_t *>(pkt.data()), pkt.size());
            zolKeyringAddKey(k, key);
            // Each pass releases the handle it made; only the keyring k leaves the loop.
            zolPubkeyFree(key);
        }
        return k;
    }();
    return kr;
}
