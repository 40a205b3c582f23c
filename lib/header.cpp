// Header life cycle, the sorted index and the checks of index records.
#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/zolmem.h"
#include "lib/header_internal.h"

int _hdr_debug = 0;

const unsigned char header_magic[8] = {0x8e, 0xad, 0xe8, 0x01, 0x00, 0x00, 0x00, 0x00};

namespace {

// The reference traces name the line of the call that changed the count.
constexpr const char kLinkTrace[] = "--> h  %p ++ %d at %s\n";
constexpr const char kUnlinkTrace[] = "--> h  %p -- %d at %s\n";
#define HDR_TRACE_STR(x) #x
#define HDR_TRACE_AT(line) "header:" HDR_TRACE_STR(line)

} // namespace

#if defined(__SSE2__)
// Set bits of a mask, in plain arithmetic: the library call a compiler may
// make for it costs more than the scan it serves.
static inline uint64_t popcount64(uint64_t m) {
    m = m - ((m >> 1) & 0x5555555555555555ull);
    m = (m & 0x3333333333333333ull) + ((m >> 2) & 0x3333333333333333ull);
    m = (m + (m >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return (m * 0x0101010101010101ull) >> 56;
}

// One bit for each NUL of the 16 bytes at p.
static inline uint64_t nulMask16(const char *p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

// Just past the count-th set bit of nuls (which holds at least count).
static inline const char *pastNul(const char *s, uint64_t nuls, uint64_t count) {
    while (--count > 0)
        nuls &= nuls - 1;
    return s + __builtin_ctzll(nuls) + 1;
}
#endif

const char *hdrSkipStrings(const char *s, const char *e, uint64_t count) {
    if (count == 0)
        return s;
#if defined(__SSE2__)
    // 64 bytes at a time, counting the terminators of a block without a
    // branch per string (the strings are short and many); only the block
    // of the last one is looked into bit by bit.
    const __m128i zero = _mm_setzero_si128();
    while (e - s >= 64) {
        // Each NUL compares as -1: subtracting the four comparisons leaves
        // the terminators of each byte lane, which one sum of absolute
        // differences adds up.
        __m128i lanes = zero;
        for (int k = 0; k < 64; k += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, zero));
        }
        __m128i sums = _mm_sad_epu8(lanes, zero);
        auto n = static_cast<uint64_t>(_mm_cvtsi128_si32(sums) +
                                       _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
        if (n >= count) {
            uint64_t nuls = nulMask16(s) | nulMask16(s + 16) << 16 | nulMask16(s + 32) << 32 |
                            nulMask16(s + 48) << 48;
            return pastNul(s, nuls, count);
        }
        count -= n;
        s += 64;
    }
    while (e - s >= 16) {
        uint64_t nuls = nulMask16(s);
        uint64_t n = popcount64(nuls);
        if (n >= count)
            return pastNul(s, nuls, count);
        count -= n;
        s += 16;
    }
#else
    // Eight bytes at a time: a word without a NUL is passed whole.
    while (e - s >= 8) {
        uint64_t v;
        memcpy(&v, s, 8);
        uint64_t t = (v & 0x7f7f7f7f7f7f7f7full) + 0x7f7f7f7f7f7f7f7full;
        if (~(t | v | 0x7f7f7f7f7f7f7f7full) == 0) { // 0x80 in each NUL byte
            s += 8;
            continue;
        }
        for (const char *w = s + 8; s < w; s++)
            if (*s == '\0' && --count == 0)
                return s + 1;
    }
#endif
    for (; s < e; s++)
        if (*s == '\0' && --count == 0)
            return s + 1;
    return nullptr;
}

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
        const char *q = hdrSkipStrings(s, e, count);
        if (q == nullptr)
            return -1;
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
