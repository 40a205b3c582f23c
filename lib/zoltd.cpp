// The tag-data container: life cycle, iteration, element getters and the
// constructors that check a value against its tag's table type.
#include "lib/zoltd.h"

#include <cstring>

#include "core/zolmem.h"
#include "lib/zolassert.h"

// Gives one typed view of a tag's value, whether numbers, a string, a string array or raw bytes,
// together with an iteration position. The From constructors reset the container, check the value
// against the tag's table type and then point at the caller's memory; the flags record what
// zoltdFreeData must release. zoltdNext moves the position and the getters read there, taking -1,
// not started, as the first element. zoltdReset and zoltdFree forget the data without releasing
// it, so zoltdFreeData must come first when the container owns it.
#define TD_ASSERT(td) ZOL_ASSERT(td != NULL, "zoltd")

namespace {

bool isStringArray(zolTagType t) { return t == ZOLTYPE_STRING_ARRAY || t == ZOLTYPE_I18NSTRING; }

// The current element's position, or -1 when it lies outside the data.
int64_t currentElement(const zoltd_s *td) {
    // Reading -1 as 0 lets a getter work straight after a constructor, without a call to
    // zoltdNext.
    int64_t ix = td->ix < 0 ? 0 : td->ix;
    return (td->data != nullptr && ix < static_cast<int64_t>(td->count)) ? ix : -1;
}

template <typename T>
const T *elementOf(zoltd td, zolTagType want) {
    TD_ASSERT(td);
    // The type must match exactly, since the cast below would otherwise step through the data at
    // the wrong element width.
    if (td->type != want)
        return nullptr;
    int64_t ix = currentElement(td);
    return ix < 0 ? nullptr : static_cast<const T *>(td->data) + ix;
}

// Table type of a tag split into value type and whether it is an array.
struct TagKind {
    uint32_t type;
    bool array;
};
TagKind kindOf(zolTagVal tag) {
    uint32_t t = zolTagGetType(tag);
    // A table type of 0x20008 splits into value type 8, a string array, and array true; 0x10004
    // gives a scalar INT32.
    return {t & ZOLTAG_TYPE_MASK, (t & ZOLTAG_RETURN_MASK) == ZOLTAG_RETURN_ARRAY};
}

int fromNumbers(zoltd td, zolTagVal tag, void *data, uint32_t count, zolTagType type) {
    TD_ASSERT(td);
    // The reset comes before the checks, so a refused call leaves an empty container rather than
    // the old value.
    zoltdReset(td);
    TagKind k = kindOf(tag);
    if (k.type != static_cast<uint32_t>(type) || count == 0 || data == nullptr)
        return 0;
    // A tag with the scalar return class takes exactly one value.
    if (!k.array && count != 1)
        return 0;
    td->tag = tag;
    td->type = type;
    td->count = count;
    td->data = data;
    return 1;
}

} // namespace

zoltd zoltdNew() {
    auto *td = static_cast<zoltd>(zolCalloc(1, sizeof(zoltd_s)));
    // Zeroed memory would put the position on element 0, and the first zoltdNext would then skip
    // to element 1.
    td->ix = -1;
    return td;
}

zoltd zoltdFree(zoltd td) {
    TD_ASSERT(td);
    zolFree(td);
    return nullptr;
}

zoltd zoltdReset(zoltd td) {
    TD_ASSERT(td);
    memset(td, 0, sizeof(*td));
    td->ix = -1;
    return td;
}

zoltd zoltdFreeData(zoltd td) {
    TD_ASSERT(td);
    if (td->flags & ZOLTD_ALLOCED) {
        // The strings are released only when the container owns them as well as the array. An
        // array made by zoltdFromString has ZOLTD_ALLOCED alone, so its text is left to the
        // caller.
        if ((td->flags & ZOLTD_PTRALLOCED) && isStringArray(td->type)) {
            ZOL_ASSERT(td->data != NULL, "zoltd");
            char **strs = static_cast<char **>(td->data);
            for (uint32_t i = 0; i < td->count; i++)
                zolFree(strs[i]);
        }
        zolFree(td->data);
    }
    return zoltdReset(td);
}

uint32_t zoltdCount(const zoltd_s *td) {
    TD_ASSERT(td);
    // Binary data is one value, however many bytes it holds.
    return td->type == ZOLTYPE_BIN ? 1 : td->count;
}

zolTagVal zoltdTag(const zoltd_s *td) {
    TD_ASSERT(td);
    return td->tag;
}

zolTagType zoltdType(const zoltd_s *td) {
    TD_ASSERT(td);
    return td->type;
}

zolTagClass zoltdClass(const zoltd_s *td) {
    TD_ASSERT(td);
    return zolTagTypeGetClass(td->type);
}

int zoltdGetIndex(const zoltd_s *td) {
    TD_ASSERT(td);
    return td->ix;
}

int zoltdSetIndex(zoltd td, int index) {
    TD_ASSERT(td);
    // The limit is zoltdCount, not the raw count, so binary data accepts only index 0. A refused
    // index leaves the position unchanged.
    if (index < 0 || static_cast<uint32_t>(index) >= zoltdCount(td))
        return -1;
    td->ix = index;
    return index;
}

int zoltdInit(zoltd td) {
    TD_ASSERT(td);
    td->ix = -1;
    return 0;
}

int zoltdNext(zoltd td) {
    TD_ASSERT(td);
    int64_t next = static_cast<int64_t>(td->ix) + 1;
    if (next >= static_cast<int64_t>(zoltdCount(td))) {
        // Going back to -1 makes the next call start over: two elements give 0, 1, -1, then 0
        // again.
        td->ix = -1;
        return -1;
    }
    td->ix = static_cast<int32_t>(next);
    return td->ix;
}

int zoltdSetTag(zoltd td, zolTagVal tag) {
    TD_ASSERT(td);
    uint32_t newType = zolTagGetType(tag);
    if (newType == 0)
        return 0;
    // A container that holds data may only change to a tag with the same table type, return class
    // included, so the data still fits its description.
    if ((td->data != nullptr || td->count != 0) && zolTagGetType(td->tag) != newType)
        return 0;
    td->tag = tag;
    td->type = static_cast<zolTagType>(newType & ZOLTAG_TYPE_MASK);
    return 1;
}

zoltd zoltdDup(zoltd td) {
    TD_ASSERT(td);
    if (!isStringArray(td->type) || (td->count > 0 && td->data == nullptr))
        return nullptr;
    zoltd copy = zoltdNew();
    *copy = *td;
    // Always one slot more than the count, so a copy of a NULL-ended array
    // stays NULL-ended.
    auto **strs = static_cast<char **>(zolCalloc(static_cast<size_t>(td->count) + 1, sizeof(char *)));
    // The walk uses the source's own position as the slot number, so any iteration the caller had
    // under way in td is lost.
    zoltdInit(td);
    for (const char *s; (s = zoltdNextString(td)) != nullptr;)
        strs[td->ix] = zolStrdup(s);
    copy->data = strs;
    // The copy owns both its array and its strings, so both ownership flags are set for
    // zoltdFreeData, and the immutable mark is not carried over.
    copy->flags = (td->flags & ~ZOLTD_IMMUTABLE) | ZOLTD_ALLOCED | ZOLTD_PTRALLOCED;
    copy->ix = -1;
    return copy;
}

const uint8_t *zoltdGetChar(zoltd td) { return elementOf<uint8_t>(td, ZOLTYPE_CHAR); }
const uint16_t *zoltdGetUint16(zoltd td) { return elementOf<uint16_t>(td, ZOLTYPE_INT16); }
const uint32_t *zoltdGetUint32(zoltd td) { return elementOf<uint32_t>(td, ZOLTYPE_INT32); }
const uint64_t *zoltdGetUint64(zoltd td) { return elementOf<uint64_t>(td, ZOLTYPE_INT64); }

const char *zoltdGetString(zoltd td) {
    TD_ASSERT(td);
    // A plain string's data is the text itself rather than an array of pointers, so the position
    // plays no part.
    if (td->type == ZOLTYPE_STRING)
        return static_cast<const char *>(td->data);
    if (!isStringArray(td->type))
        return nullptr;
    int64_t ix = currentElement(td);
    return ix < 0 ? nullptr : static_cast<char *const *>(td->data)[ix];
}

uint64_t zoltdGetNumber(zoltd td) {
    TD_ASSERT(td);
    int64_t ix = currentElement(td);
    if (ix < 0)
        return 0;
    // Elements are read as unsigned and widened, so a stored 16-bit 0xffff comes back as 65535.
    // Strings and binary data give 0.
    switch (td->type) {
    case ZOLTYPE_CHAR:
    case ZOLTYPE_INT8:
        return static_cast<const uint8_t *>(td->data)[ix];
    case ZOLTYPE_INT16:
        return static_cast<const uint16_t *>(td->data)[ix];
    case ZOLTYPE_INT32:
        return static_cast<const uint32_t *>(td->data)[ix];
    case ZOLTYPE_INT64:
        return static_cast<const uint64_t *>(td->data)[ix];
    default:
        return 0;
    }
}

// NULL means either the end or a type other than INT32; in the second case the position has still
// moved on.
const uint32_t *zoltdNextUint32(zoltd td) {
    return zoltdNext(td) >= 0 ? zoltdGetUint32(td) : nullptr;
}

const uint64_t *zoltdNextUint64(zoltd td) {
    return zoltdNext(td) >= 0 ? zoltdGetUint64(td) : nullptr;
}

const char *zoltdNextString(zoltd td) {
    return zoltdNext(td) >= 0 ? zoltdGetString(td) : nullptr;
}

int zoltdFromUint8(zoltd td, zolTagVal tag, uint8_t *data, uint32_t count) {
    TD_ASSERT(td);
    zoltdReset(td);
    TagKind k = kindOf(tag);
    if (count == 0 || data == nullptr)
        return 0;
    // Byte-sized numbers follow the scalar rule, while binary data may have any non-zero length,
    // with count holding the number of bytes.
    if (k.type == ZOLTYPE_CHAR || k.type == ZOLTYPE_INT8) {
        if (!k.array && count != 1)
            return 0;
    } else if (k.type != ZOLTYPE_BIN) {
        return 0;
    }
    td->tag = tag;
    td->type = static_cast<zolTagType>(k.type);
    td->count = count;
    td->data = data;
    return 1;
}

int zoltdFromUint16(zoltd td, zolTagVal tag, uint16_t *data, uint32_t count) {
    return fromNumbers(td, tag, data, count, ZOLTYPE_INT16);
}

int zoltdFromUint32(zoltd td, zolTagVal tag, uint32_t *data, uint32_t count) {
    return fromNumbers(td, tag, data, count, ZOLTYPE_INT32);
}

int zoltdFromUint64(zoltd td, zolTagVal tag, uint64_t *data, uint32_t count) {
    return fromNumbers(td, tag, data, count, ZOLTYPE_INT64);
}

int zoltdFromString(zoltd td, zolTagVal tag, const char *data) {
    TD_ASSERT(td);
    zoltdReset(td);
    TagKind k = kindOf(tag);
    if (data == nullptr)
        return 0;
    if (k.type == ZOLTYPE_STRING) {
        td->data = const_cast<char *>(data);
    } else if (k.type == ZOLTYPE_STRING_ARRAY) {
        // The one-element array is the container's own; the text is not.
        auto **arr = static_cast<const char **>(zolMalloc(sizeof(char *)));
        arr[0] = data;
        td->data = arr;
        // Marks only the pointer array as owned, so zoltdFreeData releases it and leaves the text
        // alone.
        td->flags = ZOLTD_ALLOCED;
    } else {
        return 0;
    }
    td->tag = tag;
    td->type = static_cast<zolTagType>(k.type);
    td->count = 1;
    return 1;
}

int zoltdFromStringArray(zoltd td, zolTagVal tag, const char **data, uint32_t count) {
    TD_ASSERT(td);
    zoltdReset(td);
    // I18NSTRING tags are refused here, although the getters read such data like a string array.
    if (kindOf(tag).type != ZOLTYPE_STRING_ARRAY || count == 0 || data == nullptr)
        return 0;
    td->tag = tag;
    td->type = ZOLTYPE_STRING_ARRAY;
    td->count = count;
    td->data = data;
    return 1;
}

int zoltdFromArgv(zoltd td, zolTagVal tag, ARGV_t argv) {
    TD_ASSERT(td);
    int n = argvCount(argv);
    // Leaves the container empty, as the other constructors do on refusal, since
    // zoltdFromStringArray is not reached to reset it.
    if (n <= 0) {
        zoltdReset(td);
        return 0;
    }
    return zoltdFromStringArray(td, tag, const_cast<const char **>(argv), n);
}

int zoltdFromArgi(zoltd td, zolTagVal tag, ARGI_t argi) {
    TD_ASSERT(td);
    zoltdReset(td);
    TagKind k = kindOf(tag);
    int n = argiCount(argi);
    if (k.type != ZOLTYPE_INT32 || !k.array || n <= 0)
        return 0;
    td->tag = tag;
    td->type = ZOLTYPE_INT32;
    td->count = n;
    // Points into argi's own storage, so argi must stay alive and unchanged while the container is
    // in use.
    td->data = argiData(argi);
    return 1;
}
