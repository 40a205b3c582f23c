// The ordering's work records shared by its files: strongly connected
// components and the queue and collection steps.
#pragma once

#include <vector>

#include "lib/depends.h"
#include "lib/zolte_internal.h"

// Component numbers of a work record: collected, in no loop, and the
// first number of a real component.
enum orderComponent_e : int {
    ORDER_COLLECTED = 0,
    ORDER_NO_LOOP = 1,
    ORDER_FIRST_SCC = 2,
};

// One strongly connected component: relations from outside still
// blocking it, and its members, root first.
struct scc_s {
    int count = 0;
    int size = 0;
    std::vector<zolte> members;
};
// Indexed by component number; entries 0 and 1 stay empty.
using sccList = std::vector<scc_s>;

inline tsortInfo_s *tsi(zolte te) { return zolteTSI(te); }

// Finds the components of the successor relations and logs them.
sccList detectSCCs(zolts ts);

// Queues p between *head and *end by colour and successor count.
void addQ(zolte p, zolte *head, zolte *end, uint32_t prefcolor);

// Places q into the new order and releases its successors: into the rest
// of the current queue (after q), or into the outer queue (outerHead may
// be NULL for none).
void collectTE(uint32_t prefcolor, zolte q, std::vector<zolte> &newOrder, sccList &SCCs,
               zolte *queueEnd, zolte *outerHead, zolte *outerEnd);
// Places the whole component of q, breaking its loops by distance.
void collectSCC(uint32_t prefcolor, zolte q, std::vector<zolte> &newOrder, sccList &SCCs,
                zolte *queueEnd);
