// Placing elements into the new order: the colour-aware queue, releasing
// the successors of each placed element, and breaking the loops of a
// component by the distance from its strong relations.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/zollog.h"
#include "lib/order_internal.h"

namespace {

// No strong relation reaches the member.
constexpr int kInfinity = INT_MAX;
// The member's own strong relation names itself.
constexpr int kSelfStrong = 0x3fffffff;

// Hangs p under q, one level deeper in the tree. collectTE zeroes q's degree before its first call
// here, so the degree ends up counting what q released.
void release(zolte p, zolte q) {
    zolteSetTree(p, zolteTree(q));
    zolteSetDepth(p, zolteDepth(q) + 1);
    zolteSetParent(p, q);
    zolteSetDegree(q, zolteDegree(q) + 1);
}

// Runs before q is appended, so the list's size is q's position. The name is indented two spaces
// per level: depth 3 gives six.
void logCollected(size_t position, zolte q) {
    if (!(zollogSetMask(0) & ZOLLOG_MASK(ZOLLOG_DEBUG)))
        return;
    const char *nevra = zolteNEVRA(q);
    zolLog(ZOLLOG_DEBUG, "%5d%5d%5d%5d%5d %*s%c%s\n", static_cast<int>(position), zolteNpreds(q),
           tsi(q)->nsuccs, zolteTree(q), zolteDepth(q), 2 * zolteDepth(q), "",
           zolteType(q) == TR_ADDED ? '+' : '-', nevra ? nevra : "???");
}

} // namespace

void addQ(zolte p, zolte *head, zolte *end, uint32_t prefcolor) {
    tsortInfo_s *tp = tsi(p);
    tp->queued = 1;
    if (!*head) {
        tp->next = nullptr;
        *head = p;
        *end = p;
        return;
    }
    uint32_t color = zolteColor(p);
    zolte prev = nullptr;
    zolte s = *head;
    // p goes before the first entry it may overtake: it needs the preferred colour or that entry's
    // colour, and at least as many successors. With counts 5, 3, 1 and a preferred p of 3 the
    // result is 5, p, 3, 1, so the newcomer wins a tie.
    for (; s; prev = s, s = tsi(s)->next) {
        if ((color == prefcolor || color == zolteColor(s)) && tp->nsuccs >= tsi(s)->nsuccs)
            break;
    }
    if (s) {
        tp->next = s;
        if (prev)
            tsi(prev)->next = p;
        else
            *head = p;
        return;
    }
    tsi(*end)->next = p;
    tp->next = nullptr;
    *end = p;
}

void collectTE(uint32_t prefcolor, zolte q, std::vector<zolte> &newOrder, sccList &SCCs,
               zolte *queueEnd, zolte *outerHead, zolte *outerEnd) {
    logCollected(newOrder.size(), q);
    zolteSetDegree(q, 0);
    newOrder.push_back(q);
    tsortInfo_s *tq = tsi(q);
    int qcomp = tq->component;
    // An element already waiting in a queue is never linked in twice.
    auto queueCurrent = [&](zolte p) {
        if (!tsi(p)->queued)
            addQ(p, &tq->next, queueEnd, prefcolor);
    };
    auto queueOuter = [&](zolte p) {
        if (tsi(p)->queued)
            return;
        if (outerHead)
            addQ(p, outerHead, outerEnd, prefcolor);
        else
            addQ(p, &tq->next, queueEnd, prefcolor);
    };
    for (auto r = tq->succ.rbegin(); r != tq->succ.rend(); ++r) {
        zolte p = r->te;
        tsortInfo_s *tp = tsi(p);
        // A member placed early to break a loop must not be released again by predecessors that
        // follow it. q is not marked collected yet, hence its own test.
        if (tp->component == ORDER_COLLECTED || p == q)
            continue;
        if (--tp->npreds == 0) {
            release(p, q);
            // While a component is being placed, its members stay in the queue being walked; the
            // rest go to the outer queue, if there is one.
            if (qcomp < ORDER_FIRST_SCC || tp->component == qcomp)
                queueCurrent(p);
            else
                queueOuter(p);
        }
        // A relation into another component also blocks that component as a whole. When the last
        // one is gone, p alone is queued to stand for all its members.
        if (tp->component >= ORDER_FIRST_SCC && tp->component != qcomp) {
            scc_s &scc = SCCs[static_cast<size_t>(tp->component)];
            if (--scc.count == 0) {
                release(p, q);
                queueOuter(p);
            }
        }
    }
    tq->component = ORDER_COLLECTED;
}

void collectSCC(uint32_t prefcolor, zolte q, std::vector<zolte> &newOrder, sccList &SCCs,
                zolte *queueEnd) {
    tsortInfo_s *tq = tsi(q);
    int comp = tq->component;
    std::vector<zolte> members = SCCs[static_cast<size_t>(comp)].members;
    // q is queued again below, which overwrites its next link, so the rest of the caller's queue
    // is kept here and hooked back at the end.
    zolte outerHead = tq->next;
    tq->next = nullptr;

    // Distances from the strong relations inside the component.
    std::deque<zolte> work;
    for (zolte m : members)
        tsi(m)->lowlink = kInfinity;
    for (zolte m : members) {
        const auto &preds = tsi(m)->preds;
        for (auto r = preds.rbegin(); r != preds.rend(); ++r) {
            // The newest strong relation from inside the component decides. One from another
            // member starts the search at distance 0; one from the member itself is only a
            // fallback start.
            if (!r->flags || tsi(r->te)->component != comp)
                continue;
            if (r->te == m) {
                tsi(m)->lowlink = kSelfStrong;
            } else {
                tsi(m)->lowlink = 0;
                work.push_back(m);
            }
            break;
        }
    }
    if (work.empty())
        for (zolte m : members)
            if (tsi(m)->lowlink != kInfinity)
                work.push_back(m);
    while (!work.empty()) {
        zolte m = work.front();
        work.pop_front();
        int64_t next = static_cast<int64_t>(tsi(m)->lowlink) + 1;
        // Distance grows backwards along the predecessors. If B follows A, C follows B and A
        // strongly follows C, then A gets 0, C 1 and B 2. Placing B first breaks only its weak
        // relation to A, and C still precedes A.
        for (const tsortRelation &r : tsi(m)->preds) {
            tsortInfo_s *tx = tsi(r.te);
            if (tx->component != comp || next >= tx->lowlink)
                continue;
            tx->lowlink = static_cast<int>(next);
            work.push_back(r.te);
        }
    }

    // The farthest member first, the later one at equal distance; the
    // distances stay fixed while the component is placed.
    std::vector<size_t> pick(members.size());
    for (size_t i = 0; i < pick.size(); i++)
        pick[i] = i;
    std::stable_sort(pick.begin(), pick.end(), [&](size_t a, size_t b) {
        int da = tsi(members[a])->lowlink, db = tsi(members[b])->lowlink;
        return da != db ? da > db : a > b;
    });
    for (size_t i : pick) {
        zolte m = members[i];
        if (tsi(m)->component == ORDER_COLLECTED)
            continue;
        zolte innerHead = nullptr, innerEnd = nullptr;
        addQ(m, &innerHead, &innerEnd, prefcolor);
        // The link is read after collectTE, so members freed by x are walked too. A later pick is
        // forced only if it is still unplaced.
        for (zolte x = innerHead; x; x = tsi(x)->next) {
            tsi(x)->queued = 0;
            collectTE(prefcolor, x, newOrder, SCCs, &innerEnd, &outerHead, queueEnd);
        }
    }
    tq->next = outerHead;
}
