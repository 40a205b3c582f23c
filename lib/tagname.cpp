// Look-ups in the tag table through two sorted indexes (by full name and
// by number), built once on first use and kept for the process.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/zolmem.h"
#include "core/zolstring.h"
#include "lib/zolassert.h"
#include "lib/zoltag.h"
#include "lib/zoltd.h"

namespace {

// Translates between tag names, numbers and types. The public functions go through the function
// pointers in zolTags, which points at gTagIndices; the same structure holds the two index arrays.
// A table look-up first calls needByName or needByValue, which fills the array through loadIndex,
// and then does a binary search. The arrays hold pointers into zolTagTable, so the rows are
// shared, not copied. The database index names sit outside that table and are tried before it.
struct IndexName {
    zolTagVal val;
    const char *name;
};

// The names of the database indexes 0 to 8 (2 has none).
const IndexName kIndexNames[] = {
    {ZOLDBI_PACKAGES, "Packages"}, {ZOLDBI_DEPENDS, "Depends"},
    {ZOLDBI_ADDED, "Added"},       {ZOLDBI_REMOVED, "Removed"},
    {ZOLDBI_AVAILABLE, "Available"}, {ZOLDBI_HDLIST, "Hdlist"},
    {ZOLDBI_ARGLIST, "Arglist"},   {ZOLDBI_FTSWALK, "Ftswalk"},
};

// Both arguments point at index slots, which themselves hold row pointers, hence the extra
// dereference.
int tagCmpName(const void *a, const void *b) {
    auto x = *static_cast<const headerTagTableEntry *>(a);
    auto y = *static_cast<const headerTagTableEntry *>(b);
    return strcmp(x->name, y->name);
}

// By number; aliases with the longest full name first, so that stepping
// back to the first row of a number finds the preferred name.
int tagCmpValue(const void *a, const void *b) {
    auto x = *static_cast<const headerTagTableEntry *>(a);
    auto y = *static_cast<const headerTagTableEntry *>(b);
    if (x->val != y->val)
        return x->val < y->val ? -1 : 1;
    // For one number with names of 14 and 11 characters, the longer gets -1 and sorts first. Equal
    // lengths give 0 and stay in table order, because the sort is stable.
    size_t lx = strlen(x->name), ly = strlen(y->name);
    return lx == ly ? 0 : (lx > ly ? -1 : 1);
}

void tagLoadIndex(headerTagTableEntry **ip, int *np, int (*cmp)(const void *, const void *)) {
    int n = 0;
    while (zolTagTable[n].name != nullptr)
        n++;
    // The count up to the nameless end row has to agree with the declared table size.
    ZOL_ASSERT(n == zolTagTableSize, "tagname");
    auto *index = static_cast<headerTagTableEntry *>(zolCalloc(n, sizeof(headerTagTableEntry)));
    for (int i = 0; i < n; i++)
        index[i] = &zolTagTable[i];
    // The comparators take addresses of slots, as with qsort, so the lambda passes the addresses
    // of its own parameters.
    std::stable_sort(index, index + n, [cmp](headerTagTableEntry a, headerTagTableEntry b) {
        return cmp(&a, &b) < 0;
    });
    *ip = index;
    *np = n;
}

zolTagVal tagValue(const char *name);
const char *tagName(zolTagVal tag);
uint32_t tagType(zolTagVal tag);

// The order is positional: loader, then array, size, comparator and look-up by name, then array,
// size, comparator and the two look-ups by number. The arrays stay null until first needed.
headerTagIndices_s gTagIndices = {
    tagLoadIndex, nullptr, 0, tagCmpName, tagValue,
    nullptr,      0,       tagCmpValue, tagName,  tagType,
};

std::once_flag gByName, gByValue;

// Concurrent first callers wait until one of them has built the index, so none goes on with a
// half-filled array.
void needByName() {
    std::call_once(gByName, [] {
        zolTags->loadIndex(&zolTags->byName, &zolTags->byNameSize, zolTags->byNameCmp);
    });
}

void needByValue() {
    std::call_once(gByValue, [] {
        zolTags->loadIndex(&zolTags->byValue, &zolTags->byValueSize, zolTags->byValueCmp);
    });
}

// The first row of the number, or NULL.
headerTagTableEntry findByValue(zolTagVal tag) {
    needByValue();
    headerTagTableEntry *lo = zolTags->byValue, *hi = lo + zolTags->byValueSize;
    // Finds the first row whose number is not below tag. With numbers 10, 20, 20, 30, tag 20 gives
    // the second row; tag 25 gives the row of 30, which the equality test rejects; tag 40 gives
    // hi, which must not be dereferenced.
    headerTagTableEntry *it = std::lower_bound(
        lo, hi, tag, [](headerTagTableEntry e, zolTagVal v) { return e->val < v; });
    return (it != hi && (*it)->val == tag) ? *it : nullptr;
}

// An unknown number gives a placeholder text, not NULL. The result is a literal or belongs to the
// table, so the caller must not free it.
const char *tagName(zolTagVal tag) {
    for (const IndexName &ix : kIndexNames)
        if (ix.val == tag)
            return ix.name;
    // Two numbers whose preferred name is not the longest alias.
    if (tag == ZOLTAG_SHA1HEADER)
        return "Sha1header";
    if (tag == ZOLTAG_CONFLICTNAME)
        return "Conflictname";
    headerTagTableEntry e = findByValue(tag);
    return e ? e->shortname : "(unknown)";
}

uint32_t tagType(zolTagVal tag) {
    if (tag >= ZOLDBI_PACKAGES && tag <= ZOLDBI_FTSWALK)
        return 0;
    headerTagTableEntry e = findByValue(tag);
    return e ? e->type : 0;
}

zolTagVal tagValue(const char *name) {
    if (name == nullptr)
        return -1;
    for (const IndexName &ix : kIndexNames)
        if (zolStrCaseCmp(name, ix.name) == 0)
            return ix.val;
    needByName();
    // The by-name index is in full-name order, which is the order of the
    // short names with case ignored.
    int lo = 0, hi = zolTags->byNameSize;
    // A match can only lie in [lo, hi). With 5 rows mid is 2; a greater name sets lo to 3, the
    // next mid is 4, and a smaller name then sets hi to 4, leaving row 3. An absent name ends with
    // lo == hi.
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        int c = zolStrCaseCmp(name, zolTags->byName[mid]->shortname);
        if (c == 0)
            return zolTags->byName[mid]->val;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return -1;
}

} // namespace

headerTagIndices zolTags = &gTagIndices;

const char *zolTagGetName(zolTagVal tag) { return zolTags->tagName(tag); }
uint32_t zolTagGetType(zolTagVal tag) { return zolTags->tagType(tag); }
zolTagVal zolTagGetValue(const char *name) { return zolTags->tagValue(name); }

zolTagClass zolTagTypeGetClass(zolTagType type) {
    switch (type) {
    case ZOLTYPE_CHAR:
    case ZOLTYPE_INT8:
    case ZOLTYPE_INT16:
    case ZOLTYPE_INT32:
    case ZOLTYPE_INT64:
        return ZOLTAG_CLASS_NUMERIC;
    case ZOLTYPE_STRING:
    case ZOLTYPE_STRING_ARRAY:
    case ZOLTYPE_I18NSTRING:
        return ZOLTAG_CLASS_STRING;
    case ZOLTYPE_BIN:
        return ZOLTAG_CLASS_BINARY;
    default:
        return ZOLTAG_CLASS_NULL;
    }
}

zolTagClass zolTagGetClass(zolTagVal tag) {
    // The mask drops the other bits of the type word, since the switch compares whole values.
    return zolTagTypeGetClass(static_cast<zolTagType>(zolTagGetType(tag) & ZOLTAG_TYPE_MASK));
}

// Lists one name per table row, aliases included, in full-name order even when short names are
// asked for.
int zolTagGetNames(zoltd td, int fullname) {
    if (td == nullptr)
        return 0;
    needByName();
    int n = zolTags->byNameSize;
    auto **names = static_cast<const char **>(zolCalloc(n, sizeof(char *)));
    for (int i = 0; i < n; i++)
        names[i] = fullname ? zolTags->byName[i]->name : zolTags->byName[i]->shortname;
    zoltdReset(td);
    td->type = ZOLTYPE_STRING_ARRAY;
    td->count = n;
    td->data = names;
    // td owns the array but not the strings, which stay with the tag table; ZOLTD_PTRALLOCED is
    // therefore left out.
    td->flags = ZOLTD_ALLOCED | ZOLTD_IMMUTABLE;
    return n;
}
