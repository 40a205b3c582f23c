// Header life cycle, the sorted index and the checks of index records.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/zolmem.h"
#include "lib/header_internal.h"

int _hdr_debug = 0;

const unsigned char header_magic[8] = {0x8e, 0xad, 0xe8, 0x01, 0x00, 0x00, 0x00, 0x00};

namespace {

constexpr uint32_t kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 1, 1};
constexpr uint32_t kTypeAlign[] = {1, 1, 1, 2, 4, 8, 1, 1, 1, 1};

// The reference traces name the line of the call that changed the count.
constexpr const char kLinkTrace[] = "--> h  %p ++ %d at %s\n";
constexpr const char kUnlinkTrace[] = "--> h  %p -- %d at %s\n";
#define HDR_TRACE_STR(x) #x
#define HDR_TRACE_AT(line) "header:" HDR_TRACE_STR(line)

} // namespace

uint32_t hdrTypeSize(uint32_t type) { return type <= ZOLTYPE_MAX ? kTypeSize[type] : 0; }
uint32_t hdrTypeAlign(uint32_t type) { return type <= ZOLTYPE_MAX ? kTypeAlign[type] : 1; }

int64_t hdrDataLength(uint32_t type, const void *p, uint64_t count, const void *end) {
    const char *s = static_cast<const char *>(p);
    const char *e = static_cast<const char *>(end);
    if (s > e)
        return -1;
    uint64_t len = 0;
    switch (type) {
    case ZOLTYPE_NULL:
        return 0;
    case ZOLTYPE_STRING:
        if (count != 1)
            return -1;
        [[fallthrough]];
    case ZOLTYPE_STRING_ARRAY:
    case ZOLTYPE_I18NSTRING: {
        // One pass counting terminators, eight bytes at a time: the
        // strings are short and many.
        const char *q = s;
        uint64_t n = 0;
        while (n < count && e - q >= 8) {
            uint64_t v;
            memcpy(&v, q, 8);
            uint64_t t = (v & 0x7f7f7f7f7f7f7f7full) + 0x7f7f7f7f7f7f7f7full;
            uint64_t zeros = ~(t | v | 0x7f7f7f7f7f7f7f7full); // 0x80 in each NUL byte
            uint64_t z = ((zeros >> 7) * 0x0101010101010101ull) >> 56; // NULs in the word
            if (n + z >= count)
                break;
            n += z;
            q += 8;
        }
        for (; n < count; q++) {
            if (q == e)
                return -1;
            if (*q == '\0')
                n++;
        }
        len = static_cast<uint64_t>(q - s);
        break;
    }
    default:
        if (type > ZOLTYPE_MAX)
            return -1;
        len = count * hdrTypeSize(type); // count < 2^24, size <= 8: no overflow
        if (len > static_cast<uint64_t>(e - s))
            return -1;
        break;
    }
    return len > HEADER_MAX_DL ? -1 : static_cast<int64_t>(len);
}

Header headerNew() {
    auto *h = static_cast<Header>(zolCalloc(1, sizeof(headerToken_s)));
    h->indexAlloced = 8;
    h->index = static_cast<indexEntry>(zolCalloc(h->indexAlloced, sizeof(headerIndexEntry_s)));
    h->flags = HEADERFLAG_SORTED;
    h->nrefs = zol::RefCount(0);
    h->nrefs.link(h, HDR_TRACE_AT(__LINE__), _hdr_debug != 0, kLinkTrace);
    return h;
}

Header headerLink(Header h) {
    if (h == nullptr)
        return nullptr;
    h->nrefs.link(h, HDR_TRACE_AT(__LINE__), _hdr_debug != 0, kLinkTrace);
    return h;
}

Header headerUnlink(Header h) {
    if (h != nullptr)
        h->nrefs.unlink(h, HDR_TRACE_AT(__LINE__), _hdr_debug != 0, kUnlinkTrace,
                        zol::RefShown::After);
    return nullptr;
}

Header headerFree(Header h) {
    if (h == nullptr)
        return nullptr;
    headerUnlink(h);
    if (h->nrefs.count() > 0)
        return nullptr;
    for (int32_t i = 0; i < h->indexUsed; i++)
        if (h->index[i].kind == HDRENTRY_OWNED)
            zolFree(h->index[i].data);
    if (h->flags & HEADERFLAG_ALLOCATED)
        zolFree(h->blob);
    zolFree(h->hostData);
    zolFree(h->index);
    zolFree(h);
    return nullptr;
}

uint32_t headerGetInstance(Header h) { return h ? h->instance : 0; }

uint32_t headerSetInstance(Header h, uint32_t instance) {
    if (h == nullptr)
        return 0;
    h->instance = instance;
    return instance;
}

void hdrSort(Header h) {
    if (h->flags & HEADERFLAG_SORTED)
        return;
    auto byTag = [](const headerIndexEntry_s &a, const headerIndexEntry_s &b) { return a.tag < b.tag; };
    // Exported blobs are in tag order already.
    if (!std::is_sorted(h->index, h->index + h->indexUsed, byTag))
        std::stable_sort(h->index, h->index + h->indexUsed, byTag);
    h->flags |= HEADERFLAG_SORTED;
}

indexEntry hdrFindEntry(Header h, zolTagVal tag, int32_t type) {
    if (h == nullptr)
        return nullptr;
    hdrSort(h);
    indexEntry end = h->index + h->indexUsed;
    indexEntry e = std::lower_bound(h->index, end, tag,
                                    [](const headerIndexEntry_s &a, zolTagVal t) { return a.tag < t; });
    // Entries of one tag may differ in type: look through the whole run.
    for (; e != end && e->tag == tag; e++)
        if (type < 0 || e->type == type)
            return e;
    return nullptr;
}

indexEntry hdrRegionEntry(Header h) {
    for (int32_t i = 0; i < h->indexUsed; i++)
        if (h->index[i].kind == HDRENTRY_REGION)
            return &h->index[i];
    return nullptr;
}

indexEntry hdrNewEntry(Header h, zolTagVal tag) {
    if (h->indexUsed == h->indexAlloced) {
        // Steps of 8 slots at first, then by half again, so that building a
        // large header stays linear.
        int32_t grow = std::max<int32_t>(8, h->indexAlloced / 2);
        h->indexAlloced += grow;
        h->index = static_cast<indexEntry>(
            zolRealloc(h->index, static_cast<size_t>(h->indexAlloced) * sizeof(headerIndexEntry_s)));
    }
    if (h->indexUsed > 0 && tag < h->index[h->indexUsed - 1].tag)
        h->flags &= ~HEADERFLAG_SORTED;
    indexEntry e = &h->index[h->indexUsed++];
    memset(e, 0, sizeof(*e));
    e->tag = tag;
    return e;
}

void hdrRemoveEntries(Header h, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; i++)
        if (h->index[i].kind == HDRENTRY_OWNED)
            zolFree(h->index[i].data);
    memmove(h->index + from, h->index + to,
            static_cast<size_t>(h->indexUsed - to) * sizeof(headerIndexEntry_s));
    h->indexUsed -= to - from;
}

int headerCheckEntries(uint32_t il, uint32_t dl, const void *pe, headerEntryInfo info, int negate) {
    const unsigned char *p = static_cast<const unsigned char *>(pe);
    for (uint32_t i = 0; i < il; i++, p += 16) {
        headerEntryInfo_s &ei = info[i];
        ei.tag = static_cast<int32_t>(hdrGet32(p));
        ei.type = hdrGet32(p + 4);
        int64_t off = static_cast<int32_t>(hdrGet32(p + 8));
        if (negate)
            off = -off;
        ei.offset = static_cast<int32_t>(static_cast<uint32_t>(off));
        ei.count = hdrGet32(p + 12);
        if (ei.type > ZOLTYPE_MAX)
            return static_cast<int>(i);
        if (off % hdrTypeAlign(ei.type) != 0)
            return static_cast<int>(i);
        if (!negate && (off < 0 || off > static_cast<int64_t>(dl)))
            return static_cast<int>(i);
        if (ei.count > HEADER_MAX_DL)
            return static_cast<int>(i);
    }
    return -1;
}
