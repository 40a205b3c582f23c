// The element iterator of a transaction set, forward or, with the
// reverse flag, backward.
#include <memory>

#include "lib/zolte_internal.h"
#include "lib/zolts_internal.h"

struct zoltsi_s {
    zolts ts = nullptr; // a reference is held
    bool reverse = false;
    int ocsave = -1;    // index of the element last returned
    int oc = 0;         // next index
};

zoltsi zoltsiInit(zolts ts) {
    if (!ts)
        return nullptr;
    auto tsi = std::make_unique<zoltsi_s>();
    tsi->ts = zoltsLink(ts, "zoltsi");
    tsi->reverse = (zoltsFlags(ts) & ZOLTRANS_FLAG_REVERSE) != 0;
    tsi->oc = tsi->reverse ? zoltsNElements(ts) - 1 : 0;
    return tsi.release();
}

zolte zoltsiNextElement(zoltsi tsi) {
    if (!tsi || !tsi->ts)
        return nullptr;
    int n = zoltsNElements(tsi->ts);
    if (n <= 0 || tsi->oc < 0 || tsi->oc >= n) {
        tsi->ocsave = -1;
        return nullptr;
    }
    tsi->ocsave = tsi->oc;
    tsi->oc += tsi->reverse ? -1 : 1;
    return zoltsElement(tsi->ts, tsi->ocsave);
}

zolte zoltsiNext(zoltsi tsi, zolElementType type) {
    while (zolte te = zoltsiNextElement(tsi))
        if (type == 0 || (zolteType(te) & type))
            return te;
    return nullptr;
}

int zoltsiOc(zoltsi tsi) {
    return tsi ? tsi->ocsave : -1;
}

zoltsi zoltsiFree(zoltsi tsi) {
    if (!tsi)
        return nullptr;
    std::unique_ptr<zoltsi_s> owner(tsi);
    zoltsFree(tsi->ts);
    return nullptr;
}
