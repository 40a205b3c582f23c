// Fuzzes the armor decoder on arbitrary text, and the parse of whatever
// it decodes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/zolmem.h"
#include "core/zolpgp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    uint8_t *pkt = nullptr;
    size_t len = 0;
    if (pgpParseArmor(text.c_str(), &pkt, &len) == PGPARMOR_PUBKEY_BLOCK) {
        pgpDig dig = pgpNewDig();
        pgpPrtPkts(pkt, len, dig, 0);
        pgpFreeDig(dig);
        zolFree(pkt);
    }
    return 0;
}
