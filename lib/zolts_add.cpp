// Filling a transaction set: install elements with the duplicate and
// replacement rules among the packages added, the same-name and obsoletes
// erasures of an upgrade, and erase elements.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/depends.h"
#include "lib/hdrutil.h"
#include "lib/package.h"
#include "lib/psm.h"
#include "lib/zolal.h"
#include "lib/zoldb.h"
#include "lib/zolds.h"
#include "lib/zolte_internal.h"
#include "lib/zolts_internal.h"

int zoltsAddedInstallCount = 0;

// Positions of the binary install elements by name. The set's element
// array can change behind the index (emptied, reordered), so every hit is
// checked against the array and a stale index is rebuilt.
struct zoltsAddIndex_s {
    std::unordered_map<std::string, std::vector<size_t>> byName;
    size_t seen = 0; // element count the index was last brought up to
    // Erase elements a replaced element had caused, by record number,
    // until the add that replaced it has made its own erasures.
    std::unordered_map<int32_t, zolte> pending;
};

namespace {

// The growth step of the available list.
constexpr int kAddedListDelta = 5;

zoltsAddIndex_s *addIndex(zolts ts) {
    if (!ts->addIndex)
        ts->addIndex = std::make_shared<zoltsAddIndex_s>();
    return ts->addIndex.get();
}

void rebuildIndex(zolts ts) {
    zoltsAddIndex_s *ix = addIndex(ts);
    ix->byName.clear();
    for (size_t i = 0; i < ts->order.size(); i++) {
        zolte te = ts->order[i];
        if (te->type == TR_ADDED && !te->isSource && te->name.set)
            ix->byName[te->name.s].push_back(i);
    }
    ix->seen = ts->order.size();
}

// The positions of the install elements named name, in element order.
std::vector<size_t> sameName(zolts ts, const std::string &name) {
    zoltsAddIndex_s *ix = addIndex(ts);
    for (int pass = 0; pass < 2; pass++) {
        if (ix->seen != ts->order.size())
            rebuildIndex(ts);
        auto it = ix->byName.find(name);
        if (it == ix->byName.end())
            return {};
        bool fresh = true;
        for (size_t pos : it->second) {
            if (pos >= ts->order.size() || ts->order[pos]->type != TR_ADDED ||
                ts->order[pos]->name.s != name) {
                fresh = false;
                break;
            }
        }
        if (fresh) {
            std::vector<size_t> out = it->second;
            std::sort(out.begin(), out.end());
            return out;
        }
        ix->seen = SIZE_MAX;
    }
    return {};
}

// The texts of the skip and replace warnings: a dependency text without
// its kind letter and blank.
const char *shown(zolds ds, const char *missing) {
    const char *t = zoldsDNEVR(ds);
    return t && strlen(t) >= 2 ? t + 2 : missing;
}

bool infoLogged() { return (zollogSetMask(0) & ZOLLOG_MASK(ZOLLOG_INFO)) != 0; }

// The set has no colour, either header is uncoloured, or they share a bit.
bool coloursFit(zolts ts, uint32_t a, uint32_t b) { return !ts->color || !a || !b || (a & b); }

struct DsOwner {
    zolds ds;
    ~DsOwner() { zoldsFree(ds); }
};

// The outcome of the duplicate test.
struct Duplicate {
    bool skip = false;
    bool replace = false;
    size_t pos = 0;
};

Duplicate findDuplicate(zolts ts, Header h, int upgrade) {
    Duplicate d;
    const char *name = headerGetString(h, ZOLTAG_NAME);
    if (!name)
        return d;
    DsOwner less{zoldsThis(h, ZOLTAG_REQUIRENAME, ZOLSENSE_LESS)};
    DsOwner greater{zoldsThis(h, ZOLTAG_REQUIRENAME, ZOLSENSE_GREATER)};
    DsOwner equal{zoldsThis(h, ZOLTAG_REQUIRENAME, ZOLSENSE_EQUAL)};
    const char *arch = headerGetString(h, ZOLTAG_ARCH);
    const char *os = headerGetString(h, ZOLTAG_OS);
    for (size_t pos : sameName(ts, name)) {
        zolte p = ts->order[pos];
        if (p->isSource)
            continue;
        if (ts->color) {
            if (!arch || !os || !p->arch.set || !p->os.set || p->arch.s != arch || p->os.s != os)
                continue;
        }
        zolds self = zolteDS(p, ZOLTAG_NAME);
        if (!self)
            continue;
        zolds matched = nullptr;
        if (zoldsCompare(equal.ds, self))
            matched = equal.ds;
        else if (upgrade && zoldsCompare(greater.ds, self))
            matched = greater.ds;
        if (matched) {
            if (infoLogged())
                zolLog(ZOLLOG_WARNING, _("package %s was already added, skipping %s\n"),
                       shown(self, "?pkgNEVR?"), shown(matched, "?addNEVR?"));
            d.skip = true;
            return d;
        }
        if (upgrade && zoldsCompare(less.ds, self)) {
            if (infoLogged())
                zolLog(ZOLLOG_WARNING, _("package %s was already added, replacing with %s\n"),
                       shown(self, "?pkgNEVR?"), shown(greater.ds, "?addNEVR?"));
            d.replace = true;
            d.pos = pos;
            return d;
        }
    }
    return d;
}

// The replaced element's erase elements wait for the new element's own
// erasures: a record it erases too is taken over by it.
void holdDependents(zolts ts, zolte old, zolte replacement) {
    zoltsAddIndex_s *ix = addIndex(ts);
    std::vector<zolte> deps = old->dependents;
    for (zolte e : deps) {
        if (e->type != TR_REMOVED)
            continue;
        zolteSetDependsOn(e, replacement);
        ix->pending[static_cast<int32_t>(e->dbInstance)] = e;
    }
}

// Drops the held erase elements that the new element did not take over,
// with their record numbers.
void dropPending(zolts ts) {
    zoltsAddIndex_s *ix = addIndex(ts);
    if (ix->pending.empty())
        return;
    std::unordered_set<zolte> drop;
    for (auto &[rec, e] : ix->pending) {
        drop.insert(e);
        auto it = std::lower_bound(ts->removedPackages.begin(), ts->removedPackages.end(), rec);
        if (it != ts->removedPackages.end() && *it == rec)
            ts->removedPackages.erase(it);
    }
    ix->pending.clear();
    auto &order = ts->order;
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&](zolte e) {
                                   if (!drop.count(e))
                                       return false;
                                   zolteFree(e);
                                   return true;
                               }),
                order.end());
    rebuildIndex(ts);
}

void eraseSameName(zolts ts, zolte te, Header h, uint32_t hcolor) {
    const char *name = zolteN(te);
    if (!name)
        return;
    zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_NAME, name, 0);
    while (Header oh = zoldbNextIterator(mi)) {
        if (!coloursFit(ts, hcolor, headerGetColor(oh)))
            continue;
        if (zolVersionCompareHeaders(h, oh) == 0)
            continue;
        removePackage(ts, oh, te);
    }
    zoldbFreeIterator(mi);
}

// Prunes the records being erased from mi, but for those a replaced
// element erased and still waiting to be taken over: the new element must
// meet them again to keep them.
void pruneErased(zolts ts, zoldbMatchIterator mi) {
    auto &removed = ts->removedPackages;
    if (removed.empty())
        return;
    const auto &pending = addIndex(ts)->pending;
    if (pending.empty()) {
        zoldbPruneIterator(mi, removed.data(), static_cast<int>(removed.size()), 1);
        return;
    }
    std::vector<int32_t> prune;
    prune.reserve(removed.size());
    for (int32_t rec : removed)
        if (!pending.count(rec))
            prune.push_back(rec);
    if (!prune.empty())
        zoldbPruneIterator(mi, prune.data(), static_cast<int>(prune.size()), 1);
}

void eraseObsoleted(zolts ts, zolte te, uint32_t hcolor) {
    zolds obs = zolteDS(te, ZOLTAG_OBSOLETENAME);
    const char *own = zolteN(te);
    zoldsInit(obs);
    while (zoldsNext(obs) >= 0) {
        const char *name = zoldsN(obs);
        if (!name || (own && strcmp(name, own) == 0))
            continue;
        zolTagVal tag = name[0] == '/' ? ZOLTAG_BASENAMES : ZOLTAG_NAME;
        zoldbMatchIterator mi = zoltsInitIterator(ts, tag, name, 0);
        if (!mi)
            continue;
        pruneErased(ts, mi);
        const char *evr = zoldsEVR(obs);
        bool versioned = evr && *evr;
        while (Header oh = zoldbNextIterator(mi)) {
            if (!coloursFit(ts, hcolor, headerGetColor(oh)))
                continue;
            if (versioned && !zoldsAnyMatchesDep(oh, obs, _zolds_nopromote))
                continue;
            removePackage(ts, oh, te);
            char *nevra = headerGetNEVRAText(oh, nullptr);
            zolLog(ZOLLOG_DEBUG, "  Obsoletes: %s\t\terases %s\n", shown(obs, "?obsNEVR?"),
                   nevra ? nevra : "");
            zolFree(nevra);
        }
        zoldbFreeIterator(mi);
    }
}

int upgradeErasures(zolts ts, zolte te, Header h) {
    if (!ts->db && ts->dbmode != ZOLTS_DBMODE_NEVER) {
        if (int rc = zoltsOpenDB(ts, ts->dbmode))
            return rc;
    }
    if (!ts->db)
        return 0;
    uint32_t hcolor = headerGetColor(h);
    eraseSameName(ts, te, h, hcolor);
    eraseObsoleted(ts, te, hcolor);
    return 0;
}

} // namespace

int removePackage(zolts ts, Header h, zolte dependsOn) {
    if (!ts || !h)
        return 1;
    int32_t rec = static_cast<int32_t>(headerGetInstance(h));
    if (rec == 0)
        return 1;
    auto &removed = ts->removedPackages;
    auto it = std::lower_bound(removed.begin(), removed.end(), rec);
    if (it != removed.end() && *it == rec) {
        // A record a replaced element erased and the new one erases too
        // stays, now caused by the new element.
        zoltsAddIndex_s *ix = addIndex(ts);
        auto held = ix->pending.find(rec);
        if (held != ix->pending.end() && zolteDependsOn(held->second) == dependsOn)
            ix->pending.erase(held);
        return 0;
    }
    removed.insert(it, rec);
    zolte te = zolteNew(ts, h, TR_REMOVED, nullptr, nullptr);
    if (!te)
        return 1;
    zolteSetDependsOn(te, dependsOn);
    bool current = addIndex(ts)->seen == ts->order.size();
    ts->order.push_back(te);
    if (current)
        addIndex(ts)->seen = ts->order.size();
    return 0;
}

int zoltsAddEraseElement(zolts ts, Header h, int dboffset) {
    (void)dboffset; // the header's own record number counts
    return removePackage(ts, h, nullptr);
}

int zoltsAddInstallElement(zolts ts, Header h, const void *key, int upgrade,
                           const zolRelocation *relocs) {
    if (!ts || !h)
        return ZOLTS_ADD_REFUSED;
    if (key && headerCheckPayloadFormat(h) != 0)
        return ZOLTS_ADD_REFUSED;
    if (zoltsCheckFilePaths(h) != 0)
        return ZOLTS_ADD_REFUSED;
    if (!ts->addedPackages)
        ts->addedPackages = zolalCreate(kAddedListDelta, ts->color, ts->prefcolor);

    bool isSource = headerIsSource(h);
    Duplicate dup;
    if (!isSource) {
        dup = findDuplicate(ts, h, upgrade);
        if (dup.skip)
            return ZOLTS_ADD_OK;
    }

    zolte te = zolteNew(ts, h, TR_ADDED, key, relocs);
    if (!te)
        return ZOLTS_ADD_REFUSED;
    zolteRecordHeaderDigest(te, h);
    zoltsAddIndex_s *ix = addIndex(ts);
    if (ix->seen != ts->order.size())
        rebuildIndex(ts);
    if (dup.replace) {
        zolte old = ts->order[dup.pos];
        zolalDel(ts->addedPackages, old);
        holdDependents(ts, old, te);
        zolteFree(old);
        ts->order[dup.pos] = te;
    } else {
        ts->order.push_back(te);
        if (!isSource && te->name.set)
            ix->byName[te->name.s].push_back(ts->order.size() - 1);
        ix->seen = ts->order.size();
        zoltsAddedInstallCount++;
    }
    zolalAdd(ts->addedPackages, te);
    if (!dup.replace)
        ts->numAddedPackages++;

    if (upgrade & ZOLTS_ADD_KEEPHEADER)
        zolteSetHeader(te, h);

    int rc = 0;
    if ((upgrade & ZOLTS_ADD_UPGRADE) && !isSource)
        rc = upgradeErasures(ts, te, h);
    dropPending(ts);
    return rc;
}
