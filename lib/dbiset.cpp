// Index sets: the (record number, element index) items stored under one
// key of an index, and their conversion from and to the stored value.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/zolmem.h"
#include "lib/zoldb_internal.h"

namespace {

constexpr size_t kItemBytes = sizeof(dbiIndexItem); // 8
// The smallest non-zero allocation; with 8-byte items it holds two of them.
constexpr size_t kMinAlloc = 16;

// Sets grow by doubling from 16 bytes, so n appends cost O(n).
void reserveFor(dbiIndexSet set, size_t count) {
    // Works in bytes rather than items: a new set asked to hold 3 items needs 24 bytes, so the
    // size starts at 16, doubles to 32, and room for 4 items is reserved.
    size_t bytes = set->recs.capacity() * kItemBytes;
    if (count * kItemBytes <= bytes)
        return;
    if (bytes < kMinAlloc)
        bytes = kMinAlloc;
    while (bytes < count * kItemBytes)
        bytes *= 2;
    set->recs.reserve(bytes / kItemBytes);
}

dbiIndexItem itemFrom(const unsigned char *rec, size_t recsize) {
    // The zeroed buffer pads short records: a 4-byte record fills hdrNum and leaves tagNum 0,
    // while bytes past the eighth of a longer record are ignored.
    unsigned char buf[kItemBytes] = {};
    std::memcpy(buf, rec, std::min(recsize, kItemBytes));
    dbiIndexItem item;
    std::memcpy(&item.hdrNum, buf, 4);
    std::memcpy(&item.tagNum, buf + 4, 4);
    return item;
}

bool byRecordNumber(const dbiIndexItem &a, const dbiIndexItem &b) { return a.hdrNum < b.hdrNum; }

} // namespace

// The caller owns the set and gives it back through dbiFreeSet.
dbiIndexSet dbiCreateSet(void) { return std::make_unique<dbiIndexSet_s>().release(); }

// Accepts null, and returns null so that the caller can overwrite its pointer in the same
// statement.
dbiIndexSet dbiFreeSet(dbiIndexSet set) {
    std::unique_ptr<dbiIndexSet_s> owner(set);
    return nullptr;
}

unsigned int dbiSetCount(dbiIndexSet set) {
    return set ? static_cast<unsigned int>(set->recs.size()) : 0;
}

// Returns 0 for a null set or a position out of range, which a caller cannot tell from a stored 0;
// check the position against dbiSetCount first.
unsigned int dbiSetRecordNumber(dbiIndexSet set, int recno) {
    if (!set || recno < 0 || static_cast<size_t>(recno) >= set->recs.size())
        return 0;
    return set->recs[recno].hdrNum;
}

unsigned int dbiSetElementIndex(dbiIndexSet set, int recno) {
    if (!set || recno < 0 || static_cast<size_t>(recno) >= set->recs.size())
        return 0;
    return set->recs[recno].tagNum;
}

int recordNumberCompare(const void *a, const void *b) {
    uint32_t x, y;
    // Copied rather than read through a cast pointer, so neither argument has to be aligned.
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return static_cast<int>(x - y);
}

// Returns 1 and leaves the set alone when there is nothing to append. Duplicates are kept, and
// recsize is the distance between records as well as their length.
int dbiAppendToSet(dbiIndexSet set, const void *recs, int nrecs, size_t recsize, int sorted) {
    if (!set || !recs || nrecs < 1 || recsize == 0)
        return 1;
    reserveFor(set, set->recs.size() + static_cast<size_t>(nrecs));
    const auto *p = static_cast<const unsigned char *>(recs);
    for (int i = 0; i < nrecs; i++, p += recsize)
        set->recs.push_back(itemFrom(p, recsize));
    // Sorts the whole set, not just the new items. The stable sort keeps items with equal record
    // numbers in the order they were appended.
    if (sorted && set->recs.size() > 1)
        std::stable_sort(set->recs.begin(), set->recs.end(), byRecordNumber);
    return 0;
}

// Matches on record number alone, so every item of a listed record goes, whatever its element
// index. Returns 0 when something was removed and 1 when the set is unchanged.
int dbiPruneSet(dbiIndexSet set, void *recs, int nrecs, size_t recsize, int sorted) {
    if (!set || !recs || nrecs < 1 || recsize == 0 || set->recs.empty())
        return 1;
    std::vector<uint32_t> gone;
    gone.reserve(static_cast<size_t>(nrecs));
    const auto *p = static_cast<const unsigned char *>(recs);
    for (int i = 0; i < nrecs; i++, p += recsize)
        gone.push_back(itemFrom(p, recsize).hdrNum);
    // The binary search below needs ascending numbers. The sort is skipped only for a single
    // record passed as sorted.
    if (!sorted || nrecs > 1)
        std::sort(gone.begin(), gone.end());
    size_t before = set->recs.size();
    auto dead = [&](const dbiIndexItem &item) {
        return std::binary_search(gone.begin(), gone.end(), item.hdrNum);
    };
    // The remaining items keep their relative order, so a sorted set stays sorted.
    set->recs.erase(std::remove_if(set->recs.begin(), set->recs.end(), dead), set->recs.end());
    return set->recs.size() == before ? 1 : 0;
}

// Returns -1 for a null argument, otherwise 0. Null data gives a null set, while non-null data of
// size 0 gives an empty set that the caller must still free.
int dbiSetFromRecord(dbiIndex dbi, const zolDBT *data, dbiIndexSet *setp) {
    if (!dbi || !data || !setp)
        return -1;
    *setp = nullptr;
    if (!data->data)
        return 0;
    // An index with dbi_jlen 4 stores record numbers only; any other value means 8-byte pairs of
    // record number and element index.
    size_t width = dbi->dbi_jlen == 4 ? 4 : kItemBytes;
    // A trailing partial entry is dropped: 20 bytes at width 8 give 2 items.
    size_t count = data->size / width;
    dbiIndexSet set = dbiCreateSet();
    reserveFor(set, count);
    const auto *p = static_cast<const unsigned char *>(data->data);
    for (size_t i = 0; i < count; i++, p += width) {
        dbiIndexItem item{0, 0};
        std::memcpy(&item.hdrNum, p, 4);
        item.hdrNum = dbiRecordNumberIn(dbi, item.hdrNum);
        if (width == kItemBytes) {
            std::memcpy(&item.tagNum, p + 4, 4);
            item.tagNum = dbiRecordNumberIn(dbi, item.tagNum);
        }
        set->recs.push_back(item);
    }
    *setp = set;
    return 0;
}

// On success the caller owns the zolMalloc buffer in data->data. An empty set gives null data and
// size 0, which dbiSetFromRecord reads back as a null set.
int dbiRecordFromSet(dbiIndex dbi, zolDBT *data, dbiIndexSet set) {
    if (!dbi || !data || !set)
        return -1;
    size_t width = dbi->dbi_jlen == 4 ? 4 : kItemBytes;
    size_t count = set->recs.size();
    data->data = nullptr;
    data->size = 0;
    if (count == 0)
        return 0;
    // The size field has 32 bits, so at width 8 at most 536870911 items fit. On this failure data
    // has already been cleared.
    if (count > UINT32_MAX / width)
        return -1;
    auto *out = static_cast<unsigned char *>(zolMalloc(count * width));
    unsigned char *p = out;
    for (const dbiIndexItem &item : set->recs) {
        uint32_t v = dbiRecordNumberOut(dbi, item.hdrNum);
        std::memcpy(p, &v, 4);
        // At width 4 the element index is not written, so it reads back as 0.
        if (width == kItemBytes) {
            v = dbiRecordNumberOut(dbi, item.tagNum);
            std::memcpy(p + 4, &v, 4);
        }
        p += width;
    }
    data->data = out;
    data->size = static_cast<uint32_t>(count * width);
    return 0;
}
