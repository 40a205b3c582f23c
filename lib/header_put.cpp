// Changing a header: put, append, modify, delete, the typed puts checked
// against the tag table, translated strings and copying tags.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/zolmem.h"
#include "lib/header_internal.h"
#include "lib/zolassert.h"

namespace {

// The stored form of a container's value: numbers in host order, strings
// NUL-terminated one after another.
bool storedForm(const zoltd_s *td, std::string &out) {
    // The count is bounded before any multiplication or walk, and an empty container is refused,
    // so a put cannot create an entry without a value.
    if (td->data == nullptr || td->count == 0 || td->count > HEADER_MAX_DL)
        return false;
    uint32_t type = static_cast<uint32_t>(td->type);
    switch (type) {
    case ZOLTYPE_STRING:
        // A single string is passed as the characters themselves, not as an array of pointers, so
        // a count other than 1 has no meaning here.
        if (td->count != 1)
            return false;
        out.assign(static_cast<const char *>(td->data));
        out.push_back('\0');
        break;
    case ZOLTYPE_STRING_ARRAY:
    case ZOLTYPE_I18NSTRING: {
        // Both array types arrive as a vector of char pointers and are flattened: {"a", "bc"}
        // becomes the 5 bytes a, NUL, b, c, NUL. One null pointer rejects the whole value.
        auto *const *strs = static_cast<const char *const *>(td->data);
        for (uint32_t i = 0; i < td->count; i++) {
            if (strs[i] == nullptr)
                return false;
            out.append(strs[i]);
            out.push_back('\0');
            // Checked after each string so that a huge array stops growing the buffer early;
            // single strings and numbers get their size check at the end.
            if (out.size() > HEADER_MAX_DL)
                return false;
        }
        break;
    }
    case ZOLTYPE_CHAR:
    case ZOLTYPE_INT8:
    case ZOLTYPE_INT16:
    case ZOLTYPE_INT32:
    case ZOLTYPE_INT64:
    case ZOLTYPE_BIN:
        out.assign(static_cast<const char *>(td->data),
                   static_cast<size_t>(td->count) * hdrTypeSize(type));
        break;
    default:
        return false;
    }
    return !out.empty() && out.size() <= HEADER_MAX_DL;
}

// Makes the entry's data an owned block with room for at least need bytes.
void ownData(indexEntry e, uint64_t need) {
    // An owned block that is large enough is kept, so repeated appends mostly need no new
    // allocation.
    if (e->kind == HDRENTRY_OWNED && e->capacity >= need)
        return;
    // At least doubles the old capacity, with a floor of 16: capacity 20 and a need of 25 give 40.
    // The sum is done in 64 bits so that the doubling cannot wrap.
    uint64_t cap = std::max<uint64_t>(need, static_cast<uint64_t>(e->capacity) * 2);
    cap = std::max<uint64_t>(cap, 16);
    void *block = zolMalloc(cap);
    if (e->length)
        memcpy(block, e->data, e->length);
    // The old bytes must be copied before this point. Data of any other kind is not this entry's
    // to free and is left alone.
    if (e->kind == HDRENTRY_OWNED)
        zolFree(e->data);
    e->data = block;
    e->capacity = static_cast<uint32_t>(cap);
    e->kind = HDRENTRY_OWNED;
    e->offset = 0;
}

// Replaces the entry's whole value with a copy of form, taking only type and count from td. The
// old block is freed first, so form must not depend on it; callers build it as a separate string.
void setData(indexEntry e, const zoltd_s *td, const std::string &form) {
    if (e->kind == HDRENTRY_OWNED)
        zolFree(e->data);
    e->kind = HDRENTRY_OWNED;
    e->offset = 0;
    e->data = zolMalloc(form.size());
    memcpy(e->data, form.data(), form.size());
    e->capacity = static_cast<uint32_t>(form.size());
    e->length = static_cast<uint32_t>(form.size());
    e->type = td->type;
    e->count = td->count;
}

// Common path of the typed puts: the tag table must give the tag exactly this type, otherwise
// nothing is stored and 0 is returned. Tags the table marks as arrays are appended to an existing
// entry, others go in as a plain put.
int typedPut(Header h, zolTagVal tag, zolTagType type, const void *data, uint32_t count) {
    if (h == nullptr || data == nullptr || count == 0)
        return 0;
    uint32_t ttype = zolTagGetType(tag);
    if ((ttype & ZOLTAG_TYPE_MASK) != static_cast<uint32_t>(type))
        return 0;
    bool array = (ttype & ZOLTAG_RETURN_MASK) == ZOLTAG_RETURN_ARRAY;
    // For binary data the count is a length in bytes, so a non-array tag may still have a count
    // above 1.
    if (!array && count != 1 && type != ZOLTYPE_BIN)
        return 0;
    zoltd_s td;
    zoltdReset(&td);
    td.tag = tag;
    td.type = type;
    td.count = count;
    // The cast only fits the container's field; headerPut copies the value and does not write
    // through the pointer.
    td.data = const_cast<void *>(data);
    return headerPut(h, &td, array ? HEADERPUT_APPEND : HEADERPUT_DEFAULT);
}

// Splits a flattened string entry into copies, which stay valid when the entry's data is replaced
// later. The entry must hold count NUL-terminated strings.
std::vector<std::string> stringsOf(indexEntry e) {
    std::vector<std::string> v;
    const char *s = static_cast<const char *>(e->data);
    for (uint32_t i = 0; i < e->count; i++) {
        v.emplace_back(s);
        s += strlen(s) + 1;
    }
    return v;
}

// Stores the list as a new entry, or over the value of replace when that is given. The pointers
// borrow from v, which must stay unchanged until the value has been flattened.
int putStrings(Header h, zolTagVal tag, zolTagType type, const std::vector<std::string> &v,
               indexEntry replace) {
    std::vector<const char *> ptrs;
    for (const std::string &s : v)
        ptrs.push_back(s.c_str());
    zoltd_s td;
    zoltdReset(&td);
    td.tag = tag;
    td.type = type;
    td.count = static_cast<uint32_t>(ptrs.size());
    td.data = ptrs.data();
    if (replace == nullptr)
        return headerPut(h, &td, HEADERPUT_DEFAULT);
    std::string form;
    if (!storedForm(&td, form))
        return 0;
    setData(replace, &td, form);
    return 1;
}

} // namespace

int headerPut(Header h, zoltd td, headerPutFlags flags) {
    ZOL_ASSERT(td != NULL, "header");
    if (h == nullptr)
        return 0;
    // Tags below 100 are the regions' range; an entry there would export
    // as a blob that no load accepts.
    if (td->tag < 100)
        return 0;
    std::string form;
    if (!storedForm(td, form))
        return 0;
    // Without the append flag no existing entry is looked for, so putting a tag twice leaves two
    // entries with that tag. An append that finds no entry of the same type also creates one.
    indexEntry e = (flags & HEADERPUT_APPEND) ? hdrFindEntry(h, td->tag, td->type) : nullptr;
    if (e == nullptr) {
        e = hdrNewEntry(h, td->tag);
        e->kind = HDRENTRY_OWNED;
        setData(e, td, form);
        return 1;
    }
    // A plain string holds exactly one value, and the position of a translated string selects its
    // locale, so neither can be extended by appending.
    if (e->type == ZOLTYPE_STRING || e->type == ZOLTYPE_I18NSTRING)
        return 0;
    // Added in 64 bits so that the sums cannot wrap before they are compared with the limit.
    uint64_t count = static_cast<uint64_t>(e->count) + td->count;
    uint64_t length = static_cast<uint64_t>(e->length) + form.size();
    if (count > HEADER_MAX_DL || length > HEADER_MAX_DL)
        return 0;
    // Must come before the copy: the data may not be owned or may lack room. The length still has
    // its old value here and marks where the new bytes go.
    ownData(e, length);
    memcpy(static_cast<char *>(e->data) + e->length, form.data(), form.size());
    e->length = static_cast<uint32_t>(length);
    e->count = static_cast<uint32_t>(count);
    return 1;
}

int headerModify(Header h, zoltd td) {
    ZOL_ASSERT(td != NULL, "header");
    if (h == nullptr || td->tag < 100 || hdrFindEntry(h, td->tag, td->type) == nullptr)
        return 0;
    // The new form is built before the entry is touched, so a rejected container leaves the old
    // value in place.
    std::string form;
    if (!storedForm(td, form))
        return 0;
    setData(hdrFindEntry(h, td->tag, -1), td, form);
    return 1;
}

// Removes all adjacent entries with the tag, not just one. The result is the reverse of the puts:
// 0 after a removal, 1 when the tag was absent.
int headerDel(Header h, zolTagVal tag) {
    indexEntry e = hdrFindEntry(h, tag, -1);
    if (e == nullptr)
        return 1;
    int32_t from = static_cast<int32_t>(e - h->index);
    int32_t to = from;
    // Relies on entries with equal tags standing next to each other in the index; the range
    // removed is from up to but not including to.
    while (to < h->indexUsed && h->index[to].tag == tag)
        to++;
    hdrRemoveEntries(h, from, to);
    return 0;
}

int headerPutString(Header h, zolTagVal tag, const char *val) {
    if (val == nullptr)
        return 0;
    uint32_t type = zolTagGetType(tag) & ZOLTAG_TYPE_MASK;
    if (type == ZOLTYPE_STRING)
        return typedPut(h, tag, ZOLTYPE_STRING, val, 1);
    // The array types expect a vector of pointers, so the address of val serves as a vector of
    // one.
    if (type == ZOLTYPE_STRING_ARRAY || type == ZOLTYPE_I18NSTRING)
        return typedPut(h, tag, static_cast<zolTagType>(type), &val, 1);
    return 0;
}

// This and the following puts only fix the type; typedPut returns 0 if the tag table disagrees.
int headerPutStringArray(Header h, zolTagVal tag, const char **val, uint32_t count) {
    return typedPut(h, tag, ZOLTYPE_STRING_ARRAY, val, count);
}
int headerPutBin(Header h, zolTagVal tag, const uint8_t *val, uint32_t count) {
    return typedPut(h, tag, ZOLTYPE_BIN, val, count);
}
int headerPutChar(Header h, zolTagVal tag, const char *val, uint32_t count) {
    return typedPut(h, tag, ZOLTYPE_CHAR, val, count);
}
int headerPutUint8(Header h, zolTagVal tag, const uint8_t *val, uint32_t count) {
    return typedPut(h, tag, ZOLTYPE_INT8, val, count);
}
int headerPutUint16(Header h, zolTagVal tag, const uint16_t *val, uint32_t count) {
    return typedPut(h, tag, ZOLTYPE_INT16, val, count);
}
int headerPutUint32(Header h, zolTagVal tag, const uint32_t *val, uint32_t count) {
    return typedPut(h, tag, ZOLTYPE_INT32, val, count);
}
int headerPutUint64(Header h, zolTagVal tag, const uint64_t *val, uint32_t count) {
    return typedPut(h, tag, ZOLTYPE_INT64, val, count);
}

// Position i in the locale table belongs to string i of each translated entry. The table is
// therefore created or extended first, and the text is then stored at the locale's position.
int headerAddI18NString(Header h, zolTagVal tag, const char *string, const char *lang) {
    if (h == nullptr || string == nullptr)
        return 0;
    indexEntry table = hdrFindEntry(h, ZOLTAG_HEADERI18NTABLE, -1);
    indexEntry entry = hdrFindEntry(h, tag, ZOLTYPE_I18NSTRING);
    if (table != nullptr && table->type != ZOLTYPE_STRING_ARRAY)
        return 0;
    // Without a table, the positions of the existing strings cannot be matched to locales.
    if (entry != nullptr && table == nullptr)
        return 0;
    if (lang == nullptr)
        lang = "C";
    if (table == nullptr) {
        // "C" always takes position 0 of a new table, even when the first text is for another
        // locale.
        std::vector<std::string> init{"C"};
        if (strcmp(lang, "C") != 0)
            init.emplace_back(lang);
        if (!putStrings(h, ZOLTAG_HEADERI18NTABLE, ZOLTYPE_STRING_ARRAY, init, nullptr))
            return 0;
    }
    table = hdrFindEntry(h, ZOLTAG_HEADERI18NTABLE, ZOLTYPE_STRING_ARRAY);
    std::vector<std::string> locales = stringsOf(table);
    size_t pos = std::find(locales.begin(), locales.end(), lang) - locales.begin();
    if (pos == locales.size()) {
        locales.emplace_back(lang);
        if (!putStrings(h, ZOLTAG_HEADERI18NTABLE, ZOLTYPE_STRING_ARRAY, locales, table))
            return 0;
    }
    // Looked up again because creating the table may have added an entry to the index array that
    // the earlier pointer refers to.
    entry = hdrFindEntry(h, tag, ZOLTYPE_I18NSTRING);
    std::vector<std::string> texts;
    if (entry != nullptr)
        texts = stringsOf(entry);
    // Locales without a text get empty strings: with the table {"C", "de", "fr"} and one stored
    // text, adding "fr" gives pos 2, so the list grows to 3 and position 1 stays empty.
    if (pos >= texts.size())
        texts.resize(pos + 1);
    texts[pos] = string;
    return putStrings(h, tag, ZOLTYPE_I18NSTRING, texts, entry);
}

// The list ends at tag 0. Tags the target already has keep their value, and tags the source lacks
// are skipped.
void headerCopyTags(Header source, Header target, const zolTagVal *tags) {
    if (source == nullptr || target == nullptr || tags == nullptr)
        return;
    for (const zolTagVal *t = tags; *t != 0; t++) {
        if (headerHasTag(target, *t))
            continue;
        zoltd_s td;
        if (headerGet(source, *t, &td, static_cast<headerGetFlags>(HEADERGET_MINMEM | HEADERGET_RAW))) {
            // The put stores its own copy, so the fetched data can be released right after it.
            headerPut(target, &td, HEADERPUT_DEFAULT);
            zoltdFreeData(&td);
        }
    }
}
