// Package headers from outside through adding, the dependency check and
// the ordering: a set of up to 16 headers, each added for installation
// (with one of the upgrade arguments) or, numbered as if installed, for
// erasure, then checked and ordered twice. No database is opened; every
// element must be placed exactly once.
//
// Input: records of one choice byte, a 4-byte big-endian length and that
// many bytes of header blob (without magic).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "core/zollog.h"
#include "lib/depends.h"
#include "lib/header.h"
#include "lib/zolps.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

namespace {

constexpr int kMaxHeaders = 16;
constexpr uint8_t kEraseChoice = 0x4; // the record is an erasure
constexpr uint8_t kUpgradeMask = ZOLTS_ADD_UPGRADE | ZOLTS_ADD_KEEPHEADER;

void checkPlacement(zolts ts) {
    std::unordered_set<zolte> seen;
    for (int i = 0; i < zoltsNElements(ts); i++)
        if (!seen.insert(zoltsElement(ts, i)).second)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] {
        zollogSetMask(ZOLLOG_UPTO(ZOLLOG_CRIT));
        return true;
    }();
    (void)quiet;
    zolts ts = zoltsCreate();
    zoltsSetDBMode(ts, ZOLTS_DBMODE_NEVER);
    size_t pos = 0;
    uint32_t record = 1;
    for (int n = 0; n < kMaxHeaders && pos + 5 <= size; n++) {
        uint8_t choice = data[pos];
        uint64_t len = (uint64_t(data[pos + 1]) << 24) | (uint64_t(data[pos + 2]) << 16) |
                       (uint64_t(data[pos + 3]) << 8) | uint64_t(data[pos + 4]);
        pos += 5;
        if (len > size - pos)
            len = size - pos;
        Header h = headerCopyLoad(data + pos, static_cast<size_t>(len));
        pos += static_cast<size_t>(len);
        if (!h)
            continue;
        if (choice & kEraseChoice) {
            headerSetInstance(h, record++);
            zoltsAddEraseElement(ts, h, 0);
        } else {
            zoltsAddInstallElement(ts, h, nullptr, choice & kUpgradeMask, nullptr);
        }
        headerFree(h);
    }
    int count = zoltsNElements(ts);
    for (int round = 0; round < 2; round++) {
        if (zoltsCheck(ts) != 0)
            abort();
        if (zoltsOrder(ts) != 0 || zoltsNElements(ts) != count)
            abort();
        checkPlacement(ts);
    }
    zoltsFree(ts);
    return 0;
}
