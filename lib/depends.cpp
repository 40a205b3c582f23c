// The dependency check of a whole transaction: every requirement and
// conflict of the packages being installed, the conflicts of installed
// packages with what is added, and the requirements of installed packages
// that stay on what is erased. Failures become problems of the set.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/depends_internal.h"
#include "lib/hdrutil.h"
#include "lib/zolal.h"
#include "lib/zoldb.h"
#include "lib/zolfi.h"
#include "lib/zolps.h"
#include "lib/zolte_internal.h"
#include "lib/zolts_internal.h"

namespace {

// Buckets of the decision cache of one check.
constexpr int kDepCacheBuckets = 5001;

bool colourSkips(uint32_t tscolor, uint32_t dscolor) {
    return tscolor && dscolor && !(tscolor & dscolor);
}

// The parsed dependencies of an installed record, made once per check.
depInstalled *installedDeps(depCache cache, Header h) {
    uint32_t rec = headerGetInstance(h);
    auto it = rec ? cache->installed.find(rec) : cache->installed.end();
    if (it != cache->installed.end())
        return it->second.get();
    auto deps = std::make_unique<depInstalled>();
    deps->reqs = zoldsNew(h, ZOLTAG_REQUIRENAME);
    deps->conflicts = zoldsNew(h, ZOLTAG_CONFLICTNAME);
    zoldsSetNoPromote(deps->reqs, _zolds_nopromote);
    zoldsSetNoPromote(deps->conflicts, _zolds_nopromote);
    char *nevra = headerGetNEVRAText(h, nullptr);
    deps->nevra = nevra ? nevra : "";
    zolFree(nevra);
    depInstalled *out = deps.get();
    // An unnumbered header is kept only until the next one.
    cache->installed.insert_or_assign(rec, std::move(deps));
    return out;
}

// Whether an installed package may name depName in the index of tag.
bool someoneNames(zolts ts, depCache_s::Keys *keys, zolTagVal tag, const char *depName) {
    if (!keys->loaded) {
        keys->loaded = true;
        keys->known = depLoadIndexKeys(ts->db, tag, &keys->names);
        if (!keys->known)
            keys->names.clear();
    }
    return !keys->known || keys->names.count(depName) != 0;
}

void logElement(const char *sign, zolte te) {
    zolLog(ZOLLOG_DEBUG, "========== %s %s %s/%s 0x%x\n", sign, te->NEVR.c() ? te->NEVR.c() : "",
           te->arch.c() ? te->arch.c() : "", te->os.c() ? te->os.c() : "", te->color);
}

} // namespace

int checkPackageDeps(zolts ts, depCache cache, const char *pkgNEVRA, zolds reqs,
                     zolds conflicts, const char *depName, uint32_t tscolor, int adding,
                     zolte self) {
    auto passedOver = [&](zolds ds) {
        const char *n = zoldsN(ds);
        if (depName && (!n || strcmp(n, depName) != 0))
            return true;
        return colourSkips(tscolor, zoldsColor(ds));
    };
    zoldsInit(reqs);
    while (zoldsNext(reqs) >= 0) {
        if (passedOver(reqs))
            continue;
        if (unsatisfiedDepend(ts, cache, reqs, adding) == 1)
            zoldsProblem(ts->probs, pkgNEVRA, reqs, nullptr, adding);
    }
    zoldsInit(conflicts);
    while (zoldsNext(conflicts) >= 0) {
        if (passedOver(conflicts))
            continue;
        if (unsatisfiedDependFor(ts, cache, conflicts, adding, self) == 0)
            zoldsProblem(ts->probs, pkgNEVRA, conflicts, nullptr, adding);
    }
    return 0;
}

namespace {

// checkPackageSet without the installed record skipRecord (0: none).
int checkInstalledSet(zolts ts, depCache cache, const char *depName, zoldbMatchIterator mi,
                      int adding, uint32_t skipRecord) {
    if (!mi)
        return 0;
    // The list of records being erased is pruned as it stands: copying it
    // for every name looked up would cost its length each time.
    if (!skipRecord) {
        if (!ts->removedPackages.empty())
            zoldbPruneIterator(mi, ts->removedPackages.data(),
                               static_cast<int>(ts->removedPackages.size()), 1);
    } else {
        std::vector<int> prune(ts->removedPackages.begin(), ts->removedPackages.end());
        prune.insert(std::lower_bound(prune.begin(), prune.end(), static_cast<int>(skipRecord)),
                     static_cast<int>(skipRecord));
        zoldbPruneIterator(mi, prune.data(), static_cast<int>(prune.size()), 1);
    }
    while (Header h = zoldbNextIterator(mi)) {
        depInstalled *deps = installedDeps(cache, h);
        checkPackageDeps(ts, cache, deps->nevra.c_str(), deps->reqs, deps->conflicts, depName,
                         0, adding);
    }
    zoldbFreeIterator(mi);
    return 0;
}

// The installed packages that conflict with depName, but for self's own
// installed record: an element checked against the database it is
// recorded in (the verify driver's case) has had its conflicts checked as
// the element already.
int checkConflictsOf(zolts ts, depCache cache, const char *depName, zolte self) {
    if (!ts || !ts->db || !depName ||
        !someoneNames(ts, &cache->conflicting, ZOLTAG_CONFLICTNAME, depName))
        return 0;
    return checkInstalledSet(ts, cache, depName,
                             zoltsInitIterator(ts, ZOLTAG_CONFLICTNAME, depName, 0), 0,
                             self ? self->dbInstance : 0);
}

} // namespace

int checkPackageSet(zolts ts, depCache cache, const char *depName, zoldbMatchIterator mi,
                    int adding) {
    return checkInstalledSet(ts, cache, depName, mi, adding, 0);
}

int checkDependentPackages(zolts ts, depCache cache, const char *depName) {
    if (!ts || !ts->db || !depName ||
        !someoneNames(ts, &cache->required, ZOLTAG_REQUIRENAME, depName))
        return 0;
    return checkPackageSet(ts, cache, depName, zoltsInitIterator(ts, ZOLTAG_REQUIRENAME, depName, 0),
                           0);
}

int checkDependentConflicts(zolts ts, depCache cache, const char *depName) {
    return checkConflictsOf(ts, cache, depName, nullptr);
}

int zoltsCheck(zolts ts) {
    if (!ts)
        return -1;
    zolop sw = zoltsOp(ts, ZOLTS_OP_CHECK);
    zolswEnter(sw, 0);
    // A database opened here stays open for the run, which then finds the
    // headers it reads already checked.
    if (!ts->db && ts->dbmode != ZOLTS_DBMODE_NEVER) {
        if (int rc = zoltsOpenDB(ts, ts->dbmode)) {
            zolswExit(sw, 0);
            return rc;
        }
    }
    zoltsCleanProblems(ts);
    ts->probs = zolpsCreate();
    zolalMakeIndex(ts->addedPackages);
    std::unique_ptr<depCache_s, depCache (*)(depCache)> cache(depCacheCreate(kDepCacheBuckets),
                                                               depCacheFree);

    // The solver may add elements while the check runs: positions, not
    // iterators.
    for (size_t i = 0; i < ts->order.size(); i++) {
        zolte te = ts->order[i];
        if (te->type != TR_ADDED)
            continue;
        logElement("+++", te);
        checkPackageDeps(ts, cache.get(), te->NEVRA.c(), te->requiresDS, te->conflictsDS, nullptr,
                         ts->color, 1, te);
        zolds provides = te->providesDS;
        zoldsInit(provides);
        while (zoldsNext(provides) >= 0)
            checkConflictsOf(ts, cache.get(), zoldsN(provides), te);
    }
    for (size_t i = 0; i < ts->order.size(); i++) {
        zolte te = ts->order[i];
        if (te->type != TR_REMOVED)
            continue;
        logElement("---", te);
        zolds provides = te->providesDS;
        zoldsInit(provides);
        while (zoldsNext(provides) >= 0)
            checkDependentPackages(ts, cache.get(), zoldsN(provides));
        zolfi fi = te->fi;
        zolfiInit(fi, 0);
        std::string path;
        while (zolfiNext(fi) >= 0) {
            const char *dn = zolfiDN(fi);
            const char *bn = zolfiBN(fi);
            path.assign(dn ? dn : "").append(bn ? bn : "");
            checkDependentPackages(ts, cache.get(), path.c_str());
        }
    }
    zolswExit(sw, 0);
    return 0;
}
