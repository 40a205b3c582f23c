// Loading a header blob: every count, offset and length is checked before
// it is used, in 64-bit arithmetic, and the blob itself is never changed
// (numbers are converted into a copy), so that export and digests see the
// bytes exactly as they came.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/zolmem.h"
#include "lib/header_internal.h"

namespace {

// Converts len bytes of big-endian elements of size bytes (2, 4 or 8; len a
// multiple of it) from src into host order at dst.
void swapToHost(unsigned char *dst, const unsigned char *src, uint64_t len, uint32_t size) {
    uint64_t j = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the words of each element are put in
    // reverse order, then the two bytes of every word are swapped.
    for (; j + 16 <= len; j += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j));
        if (size == 4)
            v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xb1), 0xb1);
        else if (size == 8)
            v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1b), 0x1b);
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + j), v);
    }
#endif
    for (; j < len; j += size) {
        if (size == 2) {
            uint16_t v;
            memcpy(&v, src + j, 2);
            v = __builtin_bswap16(v);
            memcpy(dst + j, &v, 2);
        } else if (size == 4) {
            uint32_t v;
            memcpy(&v, src + j, 4);
            v = __builtin_bswap32(v);
            memcpy(dst + j, &v, 4);
        } else {
            uint64_t v;
            memcpy(&v, src + j, 8);
            v = __builtin_bswap64(v);
            memcpy(dst + j, &v, 8);
        }
    }
}

constexpr uint64_t kMaxIl = HEADER_MAX_IL;
constexpr uint64_t kMaxDl = HEADER_MAX_DL;

struct Loader {
    Header h = nullptr;
    const unsigned char *blob = nullptr;
    const unsigned char *pe = nullptr;   // index records
    const unsigned char *data = nullptr; // data store
    uint32_t il = 0, dl = 0;
    uint64_t used = 0; // data bytes of the entries so far
    const char *why = nullptr;

    bool refuse(const char *reason) {
        why = reason;
        return false;
    }

    // Converts record i into a new entry whose data must end by bound.
    bool convert(uint32_t i, uint64_t bound, int32_t kind, int32_t offset) {
        const unsigned char *r = pe + 16 * static_cast<uint64_t>(i);
        int32_t tag = static_cast<int32_t>(hdrGet32(r));
        uint32_t type = hdrGet32(r + 4);
        uint64_t off = hdrGet32(r + 8);
        uint64_t count = hdrGet32(r + 12);
        if (type > ZOLTYPE_MAX)
            return refuse("entry type out of range");
        if (count > kMaxDl)
            return refuse("entry count out of range");
        if (off > kMaxDl)
            return refuse("entry offset out of range");
        // Alignments are powers of two.
        if ((off & (hdrTypeAlign(type) - 1)) != 0)
            return refuse("entry offset misaligned");
        // Tags below 100 are the region tags' range: only record 0 may
        // hold one.
        if (tag < 100)
            return refuse("entry tag below 100 outside the region record");
        if (off > bound)
            return refuse("entry offset outside the data");
        int64_t len = hdrDataLength(type, data + off, count, data + bound);
        if (len < 0)
            return refuse("entry data outside the data");
        // Entries may not share bytes beyond the data store's size: shared
        // data would let a small blob cost work and memory many times its
        // size.
        used += static_cast<uint64_t>(len);
        if (used > dl)
            return refuse("entries together hold more data than the data store");
        // The index was made with a slot for every record and the region
        // entry; load sorts it at the end.
        if (h->indexUsed >= h->indexAlloced)
            return refuse("more entries than records");
        void *at = const_cast<unsigned char *>(data + off);
        uint32_t size = hdrTypeSize(type);
        if (size > 1 && len > 0) {
            if (h->hostData == nullptr)
                h->hostData = static_cast<unsigned char *>(zolMalloc(dl));
            swapToHost(h->hostData + off, data + off, static_cast<uint64_t>(len), size);
            at = h->hostData + off;
        }
        // Every field at once: zeroing the slot first costs more than the
        // rest of the entry's work.
        h->index[h->indexUsed++] = headerIndexEntry_s{
            tag, static_cast<int32_t>(type), offset, static_cast<uint32_t>(count), at,
            static_cast<uint32_t>(len), 0, kind, static_cast<int32_t>(i), 0};
        return true;
    }

    // The entry of the region: ril records from the start of the index,
    // their data up to rdlen, the trailer (if any) at roffset. Returns the
    // region entry's offset field, which the members are checked against:
    // no pointer into the index is handed out, since adding the members
    // may move the index.
    int32_t addRegion(int32_t tag, uint32_t ril, uint32_t rdlen, uint32_t roffset) {
        indexEntry r = hdrNewEntry(h, tag);
        r->type = ZOLTYPE_BIN;
        r->count = 16;
        r->offset = -16 * static_cast<int32_t>(ril);
        r->kind = HDRENTRY_REGION;
        r->data = const_cast<unsigned char *>(pe);
        r->length = 16 * il + dl;
        r->rdlen = rdlen;
        h->ril = ril;
        h->roffset = roffset;
        h->rtag = tag;
        return r->offset;
    }

    // A blob without region: every record is an entry, and together
    // their data must fill the data store exactly (no gaps but alignment
    // padding, no overlaps).
    bool loadLegacy() {
        h->flags |= HEADERFLAG_LEGACY;
        int32_t regionOffset = addRegion(ZOLTAG_HEADERIMAGE, il, dl, 0);
        for (uint32_t i = 0; i < il; i++)
            if (!convert(i, dl, HDRENTRY_MEMBER, regionOffset))
                return false;
        std::vector<std::pair<uint64_t, indexEntry>> byOffset;
        for (int32_t i = 1; i < h->indexUsed; i++) {
            indexEntry e = &h->index[i];
            byOffset.emplace_back(hdrGet32(pe + 16 * static_cast<uint64_t>(e->recno) + 8), e);
        }
        std::stable_sort(byOffset.begin(), byOffset.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        uint64_t pos = 0;
        for (const auto &[off, e] : byOffset) {
            uint64_t align = hdrTypeAlign(e->type);
            uint64_t padded = (pos + align - 1) / align * align;
            if (off != padded)
                return refuse("legacy entries leave a gap or overlap");
            pos = off + e->length;
        }
        if (pos != dl)
            return refuse("legacy entries do not fill the data");
        return true;
    }

    bool loadRegion() {
        const unsigned char *r0 = pe;
        int32_t tag = static_cast<int32_t>(hdrGet32(r0));
        uint32_t type = hdrGet32(r0 + 4);
        uint64_t off = hdrGet32(r0 + 8);
        uint32_t count = hdrGet32(r0 + 12);
        if (!hdrIsRegionTag(tag) || type != ZOLTYPE_BIN || count != 16)
            return refuse("region record is not a region");
        if (off > kMaxDl)
            return refuse("region offset out of range");
        uint64_t ril;
        uint64_t bound; // where the members' data must end
        if (off == 0) {
            // The whole index is the region, without trailer.
            ril = il;
            tag = ZOLTAG_HEADERIMAGE;
            bound = dl;
        } else {
            if (off + 16 > dl)
                return refuse("region trailer outside the data");
            const unsigned char *t = data + off;
            int32_t ttag = static_cast<int32_t>(hdrGet32(t));
            uint32_t ttype = hdrGet32(t + 4);
            int64_t toff = static_cast<int32_t>(hdrGet32(t + 8));
            uint32_t tcount = hdrGet32(t + 12);
            if (ttag != tag || ttype != ZOLTYPE_BIN || tcount != 16)
                return refuse("region trailer does not match its record");
            if (toff >= 0 || (-toff) % 16 != 0)
                return refuse("region trailer offset is not a negative multiple of 16");
            ril = static_cast<uint64_t>(-toff) / 16;
            if (ril < 1 || ril > il)
                return refuse("region size out of range");
            bound = off;
        }
        int32_t regionOffset = addRegion(tag, static_cast<uint32_t>(ril),
                                         static_cast<uint32_t>(bound), static_cast<uint32_t>(off));
        for (uint32_t i = 1; i < ril; i++)
            if (!convert(i, bound, HDRENTRY_MEMBER, regionOffset))
                return false;
        int32_t members = h->indexUsed;
        for (uint32_t i = static_cast<uint32_t>(ril); i < il; i++)
            if (!convert(i, dl, HDRENTRY_DRIBBLE, regionOffset + 1))
                return false;
        if (members < h->indexUsed)
            applyDribbles(members);
        return true;
    }

    // A dribble replaces the region's entries of its tag; new base names
    // also replace the old flat file list.
    void applyDribbles(int32_t members) {
        std::vector<zolTagVal> replaced;
        for (int32_t i = members; i < h->indexUsed; i++) {
            replaced.push_back(h->index[i].tag);
            if (h->index[i].tag == ZOLTAG_BASENAMES)
                replaced.push_back(ZOLTAG_OLDFILENAMES);
        }
        std::sort(replaced.begin(), replaced.end());
        int32_t out = 1; // the region entry stays first
        for (int32_t i = 1; i < h->indexUsed; i++) {
            bool gone = i < members && std::binary_search(replaced.begin(), replaced.end(), h->index[i].tag);
            if (gone)
                continue;
            // Entries before the first removed one stay where they are.
            if (out != i)
                h->index[out] = h->index[i];
            out++;
        }
        h->indexUsed = out;
    }

    bool load(unsigned char *b, size_t len) {
        if (b == nullptr || len < 8)
            return refuse("blob too short");
        blob = b;
        il = hdrGet32(b);
        dl = hdrGet32(b + 4);
        if (il > kMaxIl)
            return refuse("il out of range");
        if (dl > kMaxDl)
            return refuse("dl out of range");
        if (8 + 16 * static_cast<uint64_t>(il) + dl != len)
            return refuse("blob size differs from 8 + 16 * il + dl");
        pe = b + 8;
        data = pe + 16 * static_cast<uint64_t>(il);
        h = headerNew();
        zolFree(h->index);
        h->indexAlloced = static_cast<int32_t>(il) + 1;
        h->index = static_cast<indexEntry>(zolCalloc(h->indexAlloced, sizeof(headerIndexEntry_s)));
        h->blob = b;
        h->bloblen = len;
        h->il = il;
        h->dl = dl;
        if (il == 0) {
            // An empty header: nothing may lie in its data store.
            return dl == 0 ? true : refuse("data without index records");
        }
        int32_t tag0 = static_cast<int32_t>(hdrGet32(pe));
        return tag0 >= 100 ? loadLegacy() : loadRegion();
    }
};

} // namespace

Header hdrLoad(void *blob, size_t bloblen, const char **why) {
    Loader ld;
    bool ok = ld.load(static_cast<unsigned char *>(blob), bloblen);
    if (why)
        *why = ok ? nullptr : ld.why;
    if (!ok) {
        if (ld.h) {
            // The caller keeps the blob of a refused load.
            ld.h->blob = nullptr;
            ld.h->flags &= ~HEADERFLAG_ALLOCATED;
            headerFree(ld.h);
        }
        return nullptr;
    }
    Header h = ld.h;
    h->flags &= ~HEADERFLAG_SORTED;
    hdrSort(h);
    h->flags |= HEADERFLAG_ALLOCATED;
    return h;
}

Header headerLoad(void *blob, size_t bloblen) { return hdrLoad(blob, bloblen, nullptr); }

Header headerCopyLoad(const void *blob, size_t bloblen) {
    if (blob == nullptr || bloblen < 8)
        return nullptr;
    uint64_t il = hdrGet32(blob);
    uint64_t dl = hdrGet32(static_cast<const unsigned char *>(blob) + 4);
    uint64_t total = 8 + 16 * il + dl;
    if (il > kMaxIl || dl > kMaxDl || total > 0x1ffffff || total != bloblen)
        return nullptr;
    void *copy = zolMalloc(bloblen);
    memcpy(copy, blob, bloblen);
    Header h = headerLoad(copy, bloblen);
    if (h == nullptr)
        zolFree(copy);
    return h;
}
