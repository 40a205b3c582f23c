// Exporting a header as a blob. The region of a loaded header, and the
// entries added after it that are still held from that blob, are copied
// byte for byte from the blob as it came; everything else is written from
// the entries in tag order, numbers back in big-endian form. An unchanged
// loaded header therefore exports to exactly the blob it was loaded from.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/zolmem.h"
#include "lib/header_internal.h"

namespace {

struct Plan {
    indexEntry region = nullptr;
    std::vector<indexEntry> dribbles; // held from the blob, in blob order
    std::vector<indexEntry> loose;    // written from their data, tag order
    uint64_t regionRecords = 0;
    uint64_t regionData = 0; // bytes copied from the blob's data store
    // A region loaded without trailer (offset 0) spans the whole index of
    // its blob. Written so again, any record after it would load as one of
    // its members, beside the entry it was meant to replace; so when
    // records follow, or the region was retagged, it gets a trailer.
    bool seal = false;
    uint64_t il = 0;
    uint64_t dl = 0;
};

uint64_t alignUp(uint64_t n, uint64_t a) { return (n + a - 1) / a * a; }

Plan makePlan(Header h) {
    Plan p;
    hdrSort(h);
    p.region = hdrRegionEntry(h);
    for (int32_t i = 0; i < h->indexUsed; i++) {
        indexEntry e = &h->index[i];
        switch (e->kind) {
        case HDRENTRY_REGION:
            break;
        case HDRENTRY_DRIBBLE:
            // Without its region the blob's layout is gone: write it anew.
            (p.region ? p.dribbles : p.loose).push_back(e);
            break;
        case HDRENTRY_MEMBER:
            if (!p.region)
                p.loose.push_back(e);
            break;
        default:
            if (e->data != nullptr && e->length > 0)
                p.loose.push_back(e);
            break;
        }
    }
    std::sort(p.dribbles.begin(), p.dribbles.end(),
              [](indexEntry a, indexEntry b) { return a->recno < b->recno; });
    if (p.region) {
        if (h->flags & HEADERFLAG_LEGACY) {
            p.regionRecords = 1 + static_cast<uint64_t>(h->il);
            p.regionData = static_cast<uint64_t>(h->dl) + 16;
        } else {
            p.regionRecords = h->ril;
            p.regionData = h->dl;
            p.seal = h->roffset == 0 && (!p.loose.empty() || p.region->tag != h->rtag);
            if (p.seal)
                p.regionData += 16;
        }
    }
    p.il = p.regionRecords + p.dribbles.size() + p.loose.size();
    p.dl = p.regionData;
    for (indexEntry e : p.loose)
        p.dl = alignUp(p.dl, hdrTypeAlign(e->type)) + e->length;
    return p;
}

// Writes an entry's stored form in big-endian order.
void writeData(unsigned char *dst, indexEntry e) {
    uint32_t size = hdrTypeSize(e->type);
    const unsigned char *src = static_cast<const unsigned char *>(e->data);
    if (size <= 1) {
        memcpy(dst, src, e->length);
        return;
    }
    for (uint32_t j = 0; j < e->length; j += size) {
        if (size == 2) {
            uint16_t v;
            memcpy(&v, src + j, 2);
            dst[j] = static_cast<unsigned char>(v >> 8);
            dst[j + 1] = static_cast<unsigned char>(v);
        } else if (size == 4) {
            uint32_t v;
            memcpy(&v, src + j, 4);
            hdrPut32(dst + j, v);
        } else {
            uint64_t v;
            memcpy(&v, src + j, 8);
            hdrPut32(dst + j, static_cast<uint32_t>(v >> 32));
            hdrPut32(dst + j + 4, static_cast<uint32_t>(v));
        }
    }
}

void putRecord(unsigned char *r, int32_t tag, uint32_t type, int32_t offset, uint32_t count) {
    hdrPut32(r, static_cast<uint32_t>(tag));
    hdrPut32(r + 4, type);
    hdrPut32(r + 8, static_cast<uint32_t>(offset));
    hdrPut32(r + 12, count);
}

// The region's records into pe and its data into data, with the region
// entry's current tag in record and trailer; with seal, a region without
// trailer gets one after its data.
void writeRegion(Header h, indexEntry region, unsigned char *pe, unsigned char *data, bool seal) {
    const unsigned char *bpe = h->blob + 8;
    const unsigned char *bdata = bpe + 16 * static_cast<uint64_t>(h->il);
    if (h->flags & HEADERFLAG_LEGACY) {
        putRecord(pe, region->tag, ZOLTYPE_BIN, static_cast<int32_t>(h->dl), 16);
        memcpy(pe + 16, bpe, 16 * static_cast<size_t>(h->il));
        memcpy(data, bdata, h->dl);
        putRecord(data + h->dl, region->tag, ZOLTYPE_BIN, -16 * (static_cast<int32_t>(h->il) + 1), 16);
        return;
    }
    if (seal) {
        // The members' records and data stay as they were; only the
        // region's own record and the new trailer are written.
        putRecord(pe, region->tag, ZOLTYPE_BIN, static_cast<int32_t>(h->dl), 16);
        memcpy(pe + 16, bpe + 16, 16 * (static_cast<size_t>(h->ril) - 1));
        memcpy(data, bdata, h->dl);
        putRecord(data + h->dl, region->tag, ZOLTYPE_BIN, -16 * static_cast<int32_t>(h->ril), 16);
        return;
    }
    memcpy(pe, bpe, 16 * static_cast<size_t>(h->ril));
    memcpy(data, bdata, h->dl);
    if (region->tag != h->rtag) {
        hdrPut32(pe, static_cast<uint32_t>(region->tag));
        if (h->roffset != 0)
            hdrPut32(data + h->roffset, static_cast<uint32_t>(region->tag));
    }
}

} // namespace

void *headerUnloadBlob(Header h, size_t *lenp) {
    if (lenp)
        *lenp = 0;
    if (h == nullptr)
        return nullptr;
    Plan p = makePlan(h);
    if (p.il > HEADER_MAX_IL || p.dl > HEADER_MAX_DL)
        return nullptr;
    uint64_t len = 8 + 16 * p.il + p.dl;
    auto *blob = static_cast<unsigned char *>(zolCalloc(1, len));
    hdrPut32(blob, static_cast<uint32_t>(p.il));
    hdrPut32(blob + 4, static_cast<uint32_t>(p.dl));
    unsigned char *pe = blob + 8;
    unsigned char *data = pe + 16 * p.il;
    if (p.region)
        writeRegion(h, p.region, pe, data, p.seal);
    unsigned char *r = pe + 16 * p.regionRecords;
    const unsigned char *bpe = h->blob ? h->blob + 8 : nullptr;
    for (indexEntry e : p.dribbles) {
        memcpy(r, bpe + 16 * static_cast<uint64_t>(e->recno), 16);
        r += 16;
    }
    uint64_t off = p.regionData;
    for (indexEntry e : p.loose) {
        off = alignUp(off, hdrTypeAlign(e->type)); // padding stays zero
        putRecord(r, e->tag, static_cast<uint32_t>(e->type), static_cast<int32_t>(off), e->count);
        writeData(data + off, e);
        off += e->length;
        r += 16;
    }
    if (off != p.dl || r != data) {
        zolFree(blob);
        return nullptr;
    }
    if (lenp)
        *lenp = len;
    return blob;
}

void *headerUnload(Header h) { return headerUnloadBlob(h, nullptr); }

size_t headerSizeOf(Header h, int magicp) {
    if (h == nullptr)
        return 0;
    Plan p = makePlan(h);
    return (magicp ? 16 : 8) + 16 * p.il + p.dl;
}

Header headerReload(Header h, zolTagVal tag) {
    size_t len = 0;
    void *blob = headerUnloadBlob(h, &len);
    headerFree(h);
    if (blob == nullptr)
        return nullptr;
    Header nh = headerLoad(blob, len);
    if (nh == nullptr) {
        zolFree(blob);
        return nullptr;
    }
    if (nh->indexUsed > 0 && nh->index[0].kind == HDRENTRY_REGION &&
        (tag == ZOLTAG_HEADERSIGNATURES || tag == ZOLTAG_HEADERIMMUTABLE))
        nh->index[0].tag = tag;
    return nh;
}

Header headerCopy(Header h) {
    if (h == nullptr)
        return nullptr;
    Header nh = headerNew();
    hdrSort(h);
    for (int32_t i = 0; i < h->indexUsed; i++) {
        indexEntry e = &h->index[i];
        if (e->kind == HDRENTRY_REGION || e->count == 0 || e->length == 0)
            continue;
        indexEntry c = hdrNewEntry(nh, e->tag);
        c->type = e->type;
        c->count = e->count;
        c->length = e->length;
        c->capacity = e->length;
        c->kind = HDRENTRY_OWNED;
        c->data = zolMalloc(e->length);
        memcpy(c->data, e->data, e->length);
    }
    return headerReload(nh, ZOLTAG_HEADERIMAGE);
}

void *hdrRegionBlob(Header h, indexEntry region, size_t *lenp) {
    if (h->blob == nullptr || region == nullptr)
        return nullptr;
    const unsigned char *bpe = h->blob + 8;
    const unsigned char *bdata = bpe + 16 * static_cast<uint64_t>(h->il);
    uint64_t il, dl;
    unsigned char *out;
    bool legacy = (h->flags & HEADERFLAG_LEGACY) != 0;
    if (region->tag == ZOLTAG_HEADERIMAGE) {
        // The image: the members' records and data, without the region's
        // own record and trailer.
        uint64_t skip = legacy ? 0 : 1;
        il = legacy ? h->il : h->ril - 1;
        dl = region->rdlen;
        out = static_cast<unsigned char *>(zolMalloc(8 + 16 * il + dl));
        memcpy(out + 8, bpe + 16 * skip, 16 * il);
        memcpy(out + 8 + 16 * il, bdata, dl);
    } else if (legacy || h->roffset == 0) {
        // An image retagged: the region with the trailer export writes.
        il = static_cast<uint64_t>(h->il) + (legacy ? 1 : 0);
        dl = static_cast<uint64_t>(h->dl) + 16;
        out = static_cast<unsigned char *>(zolMalloc(8 + 16 * il + dl));
        writeRegion(h, region, out + 8, out + 8 + 16 * il, true);
    } else {
        // The region's records from its own, its data with the trailer.
        il = h->ril;
        dl = static_cast<uint64_t>(h->roffset) + 16;
        out = static_cast<unsigned char *>(zolMalloc(8 + 16 * il + dl));
        memcpy(out + 8, bpe, 16 * il);
        memcpy(out + 8 + 16 * il, bdata, dl);
        if (region->tag != h->rtag) {
            hdrPut32(out + 8, static_cast<uint32_t>(region->tag));
            hdrPut32(out + 8 + 16 * il + h->roffset, static_cast<uint32_t>(region->tag));
        }
    }
    hdrPut32(out, static_cast<uint32_t>(il));
    hdrPut32(out + 4, static_cast<uint32_t>(dl));
    *lenp = 8 + 16 * il + dl;
    return out;
}
