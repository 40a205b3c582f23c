// The strongly connected components of the ordering relations (Tarjan's
// algorithm without recursion, so that a long chain cannot exhaust the
// stack) and the lines that report them.
#include <algorithm>
#include <vector>

#include "core/zollog.h"
#include "lib/order_internal.h"
#include "lib/zolts_internal.h"

namespace {

// The result goes straight to a %s, so a null name becomes an empty one.
const char *nevraOf(zolte te) {
    const char *s = zolteNEVRA(te);
    return s ? s : "";
}

// Numbers a closed component: a lone element is in no loop.
void closeComponent(zolte v, std::vector<zolte> &stack, sccList &SCCs) {
    if (stack.back() == v) {
        stack.pop_back();
        tsi(v)->component = ORDER_NO_LOOP;
        return;
    }
    auto at = std::find(stack.rbegin(), stack.rend(), v);
    // Turns the reverse position into an index from the bottom. With v third in a stack of five,
    // rend minus at is 3, so from is 2 and the members are v and the two above it.
    size_t from = static_cast<size_t>(stack.rend() - at) - 1;
    int number = static_cast<int>(SCCs.size());
    scc_s scc;
    scc.members.assign(stack.begin() + static_cast<long>(from), stack.end());
    stack.resize(from);
    for (zolte m : scc.members)
        tsi(m)->component = number;
    int inside = 0;
    // Needs every member numbered first, as the number tells inside from outside. Predecessor
    // counts of 2, 1 and 1 with three inside relations leave a count of 1. Self relations are not
    // subtracted, just as collectTE never counts them down.
    for (zolte m : scc.members) {
        scc.count += tsi(m)->npreds;
        for (const tsortRelation &r : tsi(m)->preds)
            if (r.te != m && tsi(r.te)->component == number)
                inside++;
    }
    scc.count -= inside;
    scc.size = static_cast<int>(scc.members.size());
    SCCs.push_back(std::move(scc));
}

void logComponents(zolts ts, const sccList &SCCs) {
    if (SCCs.size() <= ORDER_FIRST_SCC)
        return;
    int level = (ts->transFlags & ZOLTRANS_FLAG_DEPLOOPS) ? ZOLLOG_WARNING : ZOLLOG_DEBUG;
    if (!(zollogSetMask(0) & ZOLLOG_MASK(level)))
        return;
    zolLog(level, "%i Strongly Connected Components\n",
           static_cast<int>(SCCs.size()) - ORDER_FIRST_SCC);
    for (size_t c = ORDER_FIRST_SCC; c < SCCs.size(); c++) {
        const scc_s &scc = SCCs[c];
        zolLog(level, "SCC #%i: requires %i packages\n", static_cast<int>(c), scc.count);
        for (zolte m : scc.members) {
            zolLog(level, "\t%s\n", nevraOf(m));
            const auto &preds = tsi(m)->preds;
            // Lists only the predecessors within the component, newest first; the double arrow
            // marks the relations that collectSCC treats as strong.
            for (auto r = preds.rbegin(); r != preds.rend(); ++r)
                if (tsi(r->te)->component == static_cast<int>(c))
                    zolLog(level, "\t\t%s %s\n", r->flags ? "=>" : "->", nevraOf(r->te));
        }
    }
}

} // namespace

sccList detectSCCs(zolts ts) {
    sccList SCCs(ORDER_FIRST_SCC);
    int counter = 0;
    std::vector<zolte> stack;
    // One frame per element being visited: how many of its successors
    // (most recent first) have been looked at.
    struct Frame {
        zolte v;
        size_t done;
    };
    std::vector<Frame> frames;
    // The component field holds the visiting state: 0 is unseen, negative is on the stack,
    // positive is closed. Numbers fall from -1, so an earlier element has the larger one and
    // lowlink is raised with max.
    auto visit = [&](zolte v) {
        counter--;
        tsi(v)->component = counter;
        tsi(v)->lowlink = counter;
        stack.push_back(v);
        frames.push_back({v, 0});
    };
    for (zolte root : ts->order) {
        if (tsi(root)->component != 0)
            continue;
        visit(root);
        while (!frames.empty()) {
            size_t top = frames.size() - 1;
            // Copied out by index, because visit may reallocate the frames.
            zolte v = frames[top].v;
            tsortInfo_s *tv = tsi(v);
            if (frames[top].done < tv->succ.size()) {
                zolte w = tv->succ[tv->succ.size() - 1 - frames[top].done].te;
                frames[top].done++;
                tsortInfo_s *tw = tsi(w);
                if (tw->component > 0)
                    continue;
                if (tw->component == 0) {
                    visit(w);
                    continue;
                }
                // w is still on the stack, so v can reach back to it. If v is -3 and w is -1,
                // lowlink becomes -1 and v cannot be the root of its component.
                tv->lowlink = std::max(tv->lowlink, tw->component);
                continue;
            }
            if (tv->lowlink == tv->component)
                closeComponent(v, stack, SCCs);
            frames.pop_back();
            if (!frames.empty()) {
                tsortInfo_s *parent = tsi(frames.back().v);
                // Harmless after a closed child: its lowlink is its own number, such as -4 under a
                // parent at -3, and max keeps the parent's.
                parent->lowlink = std::max(parent->lowlink, tv->lowlink);
            }
        }
    }
    logComponents(ts, SCCs);
    return SCCs;
}
