// Deciding one dependency: the built-in features, the packages being
// added, the decisions made before in this check, the installed packages
// that stay, and the solver callback.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/zolintl.h"
#include "core/zolmem.h"
#include "lib/depends_internal.h"
#include "lib/zolal.h"
#include "lib/zoldb.h"
#include "lib/zolte_internal.h"
#include "lib/zolts_internal.h"

depInstalled::~depInstalled() {
    zoldsFree(reqs);
    zoldsFree(conflicts);
}

depCache depCacheCreate(int buckets) {
    auto cache = std::make_unique<depCache_s>();
    if (buckets > 0)
        cache->decisions.reserve(static_cast<size_t>(buckets));
    return cache.release();
}

depCache depCacheFree(depCache cache) {
    std::unique_ptr<depCache_s> owner(cache);
    return nullptr;
}

void depCacheAddEntry(depCache cache, const char *key, int rc) {
    if (cache && key)
        cache->decisions.insert_or_assign(key, rc);
}

int depCacheGetEntry(depCache cache, const char *key, int *rcp) {
    if (!cache || !key)
        return 0;
    auto it = cache->decisions.find(key);
    if (it == cache->decisions.end())
        return 0;
    if (rcp)
        *rcp = it->second;
    return 1;
}

namespace {

// The built-in features, made on the first requirement that needs them
// and kept for the rest of the process.
zolds zollibFeatures() {
    static zolds features = [] {
        zolds ds = nullptr;
        zoldsZollib(&ds, nullptr);
        return ds;
    }();
    return features;
}

void pruneRemoved(zolts ts, zoldbMatchIterator mi, uint32_t alsoSkip) {
    if (!alsoSkip) {
        if (!ts->removedPackages.empty())
            zoldbPruneIterator(mi, ts->removedPackages.data(),
                               static_cast<int>(ts->removedPackages.size()), 1);
        return;
    }
    std::vector<int> skip(ts->removedPackages.begin(), ts->removedPackages.end());
    skip.insert(std::lower_bound(skip.begin(), skip.end(), static_cast<int>(alsoSkip)),
                static_cast<int>(alsoSkip));
    zoldbPruneIterator(mi, skip.data(), static_cast<int>(skip.size()), 1);
}

// An installed package that stays and provides the entry (its file or a
// provide that overlaps); the tag of the decision line in *where.
bool installedProvides(zolts ts, zolds ds, uint32_t skipRecord, const char **where) {
    const char *name = zoldsN(ds);
    if (name[0] == '/') {
        zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_BASENAMES, name, 0);
        if (mi) {
            pruneRemoved(ts, mi, skipRecord);
            bool found = zoldbNextIterator(mi) != nullptr;
            zoldbFreeIterator(mi);
            if (found) {
                *where = _("(db files)");
                return true;
            }
        }
    }
    zoldbMatchIterator mi = zoltsInitIterator(ts, ZOLTAG_PROVIDENAME, name, 0);
    if (!mi)
        return false;
    pruneRemoved(ts, mi, skipRecord);
    bool found = false;
    while (Header h = zoldbNextIterator(mi)) {
        if (zoldsAnyMatchesDep(h, ds, _zolds_nopromote)) {
            found = true;
            break;
        }
    }
    zoldbFreeIterator(mi);
    if (found)
        *where = _("(db provides)");
    return found;
}

// A package being added provides the entry; for a conflict of self, one
// other than self.
bool addedProvides(zolts ts, zolds ds, zolte self) {
    if (!self)
        return zolalSatisfiesDepend(ts->addedPackages, ds) != nullptr;
    zolte *all = zolalAllSatisfiesDepend(ts->addedPackages, ds);
    bool found = false;
    for (zolte *p = all; p && *p; p++)
        if (*p != self)
            found = true;
    zolFree(all);
    return found;
}

} // namespace

int unsatisfiedDependFor(zolts ts, depCache cache, zolds ds, int adding, zolte self) {
    const char *name = zoldsN(ds);
    const char *dnevr = zoldsDNEVR(ds);
    if (!name || !dnevr)
        return 0;
    // The installed copy of self is skipped too, which makes the decision
    // self's own: it is not kept for others.
    uint32_t skipRecord = self ? self->dbInstance : 0;
    bool retried = false;
    for (;;) {
        // After the solver asked for a second look every decision is kept.
        bool cacheAll = retried;
        int rc = 1;
        const char *where = nullptr;
        if (zoldsFlags(ds) & ZOLSENSE_ZOLLIB) {
            rc = zoldsSearch(zollibFeatures(), ds) >= 0 ? 0 : 1;
            if (rc == 0)
                where = _("(zollib provides)");
            zoldsNotify(ds, where, rc);
            if (cacheAll && !skipRecord)
                depCacheAddEntry(cache, dnevr, rc);
            return rc;
        }
        if (addedProvides(ts, ds, self)) {
            // Without self among the providers the answer is self's alone.
            if (cacheAll && !self)
                depCacheAddEntry(cache, dnevr, 0);
            return 0;
        }
        int cached = 0;
        if (!skipRecord && depCacheGetEntry(cache, dnevr, &cached)) {
            zoldsNotify(ds, _("(cached)"), cached);
            return cached;
        }
        if (ts->db && installedProvides(ts, ds, skipRecord, &where)) {
            rc = 0;
        } else if (adding && !retried && !(ts->transFlags & ZOLTRANS_FLAG_NOSUGGEST) && ts->solve) {
            int xx = ts->solve(ts, ds, ts->solveData);
            if (xx == 0) {
                rc = 0;
            } else if (xx == -1) {
                zolalMakeIndex(ts->addedPackages);
                retried = true;
                continue;
            }
        }
        zoldsNotify(ds, where, rc);
        if (!skipRecord)
            depCacheAddEntry(cache, dnevr, rc);
        return rc;
    }
}

int unsatisfiedDepend(zolts ts, depCache cache, zolds ds, int adding) {
    if (!ts || !ds)
        return 0;
    return unsatisfiedDependFor(ts, cache, ds, adding, nullptr);
}
