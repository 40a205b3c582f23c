// Inside the header module: the in-memory layout shared by its files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/zolrefcount.h"
#include "lib/header.h"

enum headerFlags_e : uint32_t {
    HEADERFLAG_SORTED = 1,    // index in tag order
    HEADERFLAG_ALLOCATED = 2, // the header owns its blob
    HEADERFLAG_LEGACY = 4,    // loaded from a blob without a region
};

// Where an entry's data lives, which decides how export writes it.
enum headerEntryKind_e : int32_t {
    HDRENTRY_OWNED = 0,   // data block belongs to the header
    HDRENTRY_REGION = 1,  // the region entry: its data is the blob's index
    HDRENTRY_MEMBER = 2,  // inside the region of the loaded blob
    HDRENTRY_DRIBBLE = 3, // in the loaded blob, after the region
};

struct headerIndexEntry_s {
    zolTagVal tag;
    int32_t type;
    // 0 for owned data; for data in the loaded blob the region's -16 * ril
    // (members and the region entry), that plus one for dribbles.
    int32_t offset;
    uint32_t count;
    // The stored form of the value: numbers in host order (for blob
    // entries a converted copy, the blob itself stays as it came), strings
    // as consecutive NUL-terminated texts, binary data as is.
    void *data;
    uint32_t length;   // bytes at data
    uint32_t rdlen;    // region entry: data length of the region, no trailer
    int32_t kind;      // headerEntryKind_e
    int32_t recno;     // blob entries: position of the record in the blob
    uint32_t capacity; // owned data: bytes allocated, for amortised appends
};
typedef headerIndexEntry_s *indexEntry;

struct headerToken_s {
    unsigned char *blob; // the blob the header was loaded from, untouched
    size_t bloblen;
    indexEntry index;
    int32_t indexUsed;
    int32_t indexAlloced;
    uint32_t instance;
    uint32_t flags;
    zol::RefCount nrefs;
    // Host-order copy of the blob's numeric data, at the same offsets as in
    // its data store; NULL when the blob holds no numbers.
    unsigned char *hostData;
    // The loaded blob's region: counts, trailer offset (0 for none) and the
    // tag the region entry had on load (a retag differs from it).
    uint32_t il;
    uint32_t dl;
    uint32_t ril;
    uint32_t roffset;
    zolTagVal rtag;
};

struct headerIterator_s {
    Header h;
    int32_t next;
};

inline bool hdrIsRegionTag(zolTagVal tag) {
    return tag == ZOLTAG_HEADERIMAGE || tag == ZOLTAG_HEADERSIGNATURES ||
           tag == ZOLTAG_HEADERIMMUTABLE;
}

// Element size and data alignment of a value type (0 and 1 for invalid);
// inline, since the loader asks for them for every entry.
inline constexpr uint32_t hdrTypeSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 1, 1};
inline constexpr uint32_t hdrTypeAligns[] = {1, 1, 1, 2, 4, 8, 1, 1, 1, 1};
inline uint32_t hdrTypeSize(uint32_t type) { return type <= ZOLTYPE_MAX ? hdrTypeSizes[type] : 0; }
inline uint32_t hdrTypeAlign(uint32_t type) { return type <= ZOLTYPE_MAX ? hdrTypeAligns[type] : 1; }

// Just past the count-th NUL from s, which must lie before end; NULL when
// fewer terminators come before end (s itself when count is 0).
const char *hdrSkipStrings(const char *s, const char *end, uint64_t count);

// Data length of count elements of type stored at p, not reaching end
// (strings are walked); -1 when the data is bad or runs past end.
int64_t hdrDataLength(uint32_t type, const void *p, uint64_t count, const void *end);

// Sorts the index by tag when it is not sorted (stable: entries of one tag
// keep their order).
void hdrSort(Header h);
// First entry of the tag (any type when type < 0), or NULL.
indexEntry hdrFindEntry(Header h, zolTagVal tag, int32_t type);
// The region entry of a loaded header, or NULL.
indexEntry hdrRegionEntry(Header h);
// A new slot at the end of the index (unsorted when tag is out of order).
indexEntry hdrNewEntry(Header h, zolTagVal tag);
// Frees owned data of the entries [from, to) and closes the gap.
void hdrRemoveEntries(Header h, int32_t from, int32_t to);

// headerLoad with the reason for a refusal (a static text) in *why.
Header hdrLoad(void *blob, size_t bloblen, const char **why);

// The blob of the region as headerGet hands it out for the region's tag;
// NULL when the header has no region.
void *hdrRegionBlob(Header h, indexEntry region, size_t *lenp);

// The text of an I18NSTRING entry chosen by the locale rules.
const char *hdrChooseLocale(Header h, indexEntry entry);

// Big-endian helpers.
inline uint32_t hdrGet32(const void *p) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline void hdrPut32(void *p, uint32_t v) {
    unsigned char *b = static_cast<unsigned char *>(p);
    b[0] = v >> 24;
    b[1] = v >> 16;
    b[2] = v >> 8;
    b[3] = v;
}
