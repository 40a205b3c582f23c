// Ordering a transaction: relations between the elements from their
// requirements, the whiteout pairs that suppress some of them, and the two
// passes that place installs after their providers and erasures before
// theirs.
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/zolargsplit.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/order_internal.h"
#include "lib/zolal.h"
#include "lib/zolds.h"
#include "lib/zolts_internal.h"

namespace {

// Sense flags that keep a requirement out of the ordering.
constexpr uint32_t kUnorderedMask = ZOLSENSE_ZOLLIB | ZOLSENSE_UNORDERED;
// The flags that make a relation strong, for erasures and for installs.
constexpr uint32_t kEraseStrongMask = ZOLSENSE_SCRIPT_PREUN | ZOLSENSE_SCRIPT_POSTUN;
constexpr uint32_t kInstallStrongMask =
    ZOLSENSE_SCRIPT_PRE | ZOLSENSE_SCRIPT_POST | ZOLSENSE_ZOLLIB | ZOLSENSE_PUBKEY;
// The bits among which a lone PREREQ stands for a scriptlet requirement.
constexpr uint32_t kPrereqAloneMask =
    ZOLSENSE_PREREQ | ZOLSENSE_INTERP | ZOLSENSE_SCRIPT_PRE | ZOLSENSE_SCRIPT_POST |
    ZOLSENSE_SCRIPT_PREUN | ZOLSENSE_SCRIPT_POSTUN | ZOLSENSE_SCRIPT_VERIFY | ZOLSENSE_AUTOREQ |
    ZOLSENSE_SCRIPT_PREP |
    ZOLSENSE_SCRIPT_BUILD | ZOLSENSE_SCRIPT_INSTALL | ZOLSENSE_SCRIPT_CLEAN | ZOLSENSE_ZOLLIB |
    ZOLSENSE_PUBKEY;
static_assert(kPrereqAloneMask == 0x5f07f40u, "strong-flag bits");
// The growth step of the available list of the erasures.
constexpr int kEraseListDelta = 5;

struct Whiteout {
    bool parsed = false;
    std::vector<std::pair<std::string, std::string>> pairs; // right empty: the list ends
    std::vector<bool> hasRight;
};
Whiteout &whiteout() {
    static Whiteout w;
    return w;
}

int loopLevel(zolts ts) {
    return (ts->transFlags & ZOLTRANS_FLAG_DEPLOOPS) ? ZOLLOG_WARNING : ZOLLOG_DEBUG;
}

void parseWhiteout(zolts ts) {
    Whiteout &w = whiteout();
    w.parsed = true;
    char *list = zolExpand("%{?_dependency_whiteout}", nullptr);
    if (list && *list) {
        int argc = 0;
        const char **argv = nullptr;
        if (nurkSplitArgString(list, &argc, &argv) == 0) {
            for (int i = 0; i < argc; i++) {
                std::string word = argv[i];
                size_t gt = word.find('>');
                bool right = gt != std::string::npos;
                std::string l = right ? word.substr(0, gt) : word;
                std::string r = right ? word.substr(gt + 1) : "";
                zolLog(loopLevel(ts), "ignore package name relation(s) [%d]\t%s -> %s\n", i,
                       l.c_str(), right ? r.c_str() : "???");
                w.pairs.emplace_back(std::move(l), std::move(r));
                w.hasRight.push_back(right);
            }
        }
        zolFree(argv);
    }
    zolFree(list);
}

} // namespace

void freeWhiteout(void) {
    Whiteout &w = whiteout();
    w.pairs.clear();
    w.pairs.shrink_to_fit();
    w.hasRight.clear();
    w.hasRight.shrink_to_fit();
    w.parsed = false;
}

int ignoreDep(zolts ts, zolte A, zolte B) {
    Whiteout &w = whiteout();
    if (!w.parsed)
        parseWhiteout(ts);
    const char *a = zolteN(A), *b = zolteN(B);
    for (size_t i = 0; i < w.pairs.size(); i++) {
        if (!w.hasRight[i])
            break;
        if (a && b && w.pairs[i].first == a && w.pairs[i].second == b)
            return 1;
    }
    return 0;
}

int addRelation(zolts ts, zolal al, zolte p, zolds reqs) {
    uint32_t dsflags = zoldsFlags(reqs);
    if (dsflags & kUnorderedMask)
        return 0;
    zolte q = zolalSatisfiesDepend(al, reqs);
    if (!q || q == p || ignoreDep(ts, p, q))
        return 0;
    uint32_t flags;
    if (zolteType(p) == TR_REMOVED) {
        // The requiring package goes before its provider.
        std::swap(p, q);
        flags = dsflags & kEraseStrongMask;
        if ((dsflags & kPrereqAloneMask) == ZOLSENSE_PREREQ)
            flags |= ZOLSENSE_SCRIPT_PREUN;
    } else {
        flags = dsflags & kInstallStrongMask;
        if ((dsflags & kPrereqAloneMask) == ZOLSENSE_PREREQ)
            flags |= ZOLSENSE_SCRIPT_PRE;
    }
    // From here q comes before p.
    tsortInfo_s *tp = tsi(p), *tq = tsi(q);
    if (!tq->succ.empty() && tq->succ.back().te == p) {
        tq->succ.back().flags |= flags;
        // Only the relation that names q takes the flags.
        for (auto it = tp->preds.rbegin(); it != tp->preds.rend(); ++it) {
            if (it->te == q) {
                it->flags |= flags;
                break;
            }
        }
        return 0;
    }
    tp->npreds++;
    if (zolteDepth(q) >= zolteDepth(p)) {
        zolteSetDepth(p, zolteDepth(q) + 1);
        if (zolteDepth(p) > ts->maxDepth)
            ts->maxDepth = zolteDepth(p);
    }
    tq->succ.push_back({p, flags});
    tq->nsuccs++;
    tp->preds.push_back({q, flags});
    return 0;
}

namespace {

void runPass(zolts ts, zolElementType type, std::vector<zolte> &newOrder, sccList &SCCs) {
    uint32_t prefcolor = ts->prefcolor;
    zolte head = nullptr, end = nullptr;
    for (zolte te : ts->order)
        if (zolteType(te) == type && tsi(te)->npreds == 0)
            addQ(te, &head, &end, prefcolor);
    for (size_t c = ORDER_FIRST_SCC; c < SCCs.size(); c++) {
        scc_s &scc = SCCs[c];
        if (scc.count == 0 && !scc.members.empty() && zolteType(scc.members[0]) == type)
            addQ(scc.members[0], &head, &end, prefcolor);
    }
    for (zolte q = head; q; q = tsi(q)->next) {
        tsi(q)->queued = 0;
        if (tsi(q)->component < ORDER_FIRST_SCC)
            collectTE(prefcolor, q, newOrder, SCCs, &end, nullptr, nullptr);
        else
            collectSCC(prefcolor, q, newOrder, SCCs, &end);
    }
}

} // namespace

int zoltsOrder(zolts ts) {
    if (!ts)
        return 0;
    zolop sw = zoltsOp(ts, ZOLTS_OP_ORDER);
    zolswEnter(sw, 0);

    zolal erasedList = zolalCreate(kEraseListDelta, ts->color, ts->prefcolor);
    for (zolte te : ts->order)
        if (zolteType(te) == TR_REMOVED)
            zolalAdd(erasedList, te);
    zolalMakeIndex(erasedList);
    zolalMakeIndex(ts->addedPackages);

    // Depths are counted again for this ordering.
    ts->maxDepth = 0;
    for (zolte te : ts->order) {
        zolteNewTSI(te);
        zolteSetDepth(te, 0);
    }

    zolLog(ZOLLOG_DEBUG, "========== recording tsort relations\n");
    for (zolte p : ts->order) {
        zolal al = zolteType(p) == TR_REMOVED ? erasedList : ts->addedPackages;
        zolds reqs = zolteDS(p, ZOLTAG_REQUIRENAME);
        zoldsInit(reqs);
        while (zoldsNext(reqs) >= 0)
            addRelation(ts, al, p, reqs);
    }

    int roots = 0;
    for (zolte te : ts->order) {
        int npreds = tsi(te)->npreds;
        zolteSetNpreds(te, npreds);
        zolteSetDepth(te, 1);
        zolteSetTree(te, npreds ? -1 : roots++);
    }
    ts->ntrees = roots;

    sccList SCCs = detectSCCs(ts);

    zolLog(ZOLLOG_DEBUG,
           "========== tsorting packages (order, #predecessors, #succesors, tree, depth)\n");
    std::vector<zolte> newOrder;
    newOrder.reserve(ts->order.size());
    runPass(ts, TR_ADDED, newOrder, SCCs);
    runPass(ts, TR_REMOVED, newOrder, SCCs);

    // Every element is placed exactly once; one the passes missed or placed
    // twice would be a fault of the ordering: it is kept once, at its first
    // place or at the end, rather than lost or freed twice.
    int unplaced = 0;
    if (newOrder.size() != ts->order.size()) {
        std::unordered_set<zolte> placed;
        std::vector<zolte> fixed;
        for (zolte te : newOrder)
            if (placed.insert(te).second)
                fixed.push_back(te);
        for (zolte te : ts->order) {
            if (placed.insert(te).second) {
                fixed.push_back(te);
                unplaced++;
            }
        }
        newOrder = std::move(fixed);
        zolLog(ZOLLOG_ERR, _("%d packages could not be ordered\n"), unplaced);
    }
    for (zolte te : ts->order)
        zolteFreeTSI(te);
    ts->order = std::move(newOrder);
    ts->order.shrink_to_fit();
    freeWhiteout();
    zolalFree(erasedList);
    zolswExit(sw, 0);
    return unplaced;
}
