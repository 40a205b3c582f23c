// Reading values out of a header: the default getter with its copy rules,
// the choice of a translation by locale, and iteration.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/zolmem.h"
#include "lib/header_internal.h"
#include "lib/zolassert.h"

namespace {

// The count strings stored consecutively at p.
std::vector<const char *> splitStrings(const void *p, uint32_t count) {
    // The pointers refer into p itself, so nothing is copied and they die with that data. The
    // caller must know that count terminators really follow p, since strlen has no end to stop at.
    std::vector<const char *> v;
    v.reserve(count);
    const char *s = static_cast<const char *>(p);
    for (uint32_t i = 0; i < count; i++) {
        v.push_back(s);
        s += strlen(s) + 1;
    }
    return v;
}

// A pointer array (and, unless minmem, copies of the strings after it).
void getStringArray(indexEntry e, zoltd td, uint32_t flags) {
    // ALLOC overrides MINMEM: a caller asking for its own copy gets the strings too, not just the
    // pointers.
    bool argv = (flags & HEADERGET_ARGV) != 0;
    bool minmem = (flags & HEADERGET_MINMEM) && !(flags & HEADERGET_ALLOC);
    size_t slots = static_cast<size_t>(e->count) + (argv ? 1 : 0);
    size_t ptrBytes = slots * sizeof(char *);
    // Pointers and strings share one block, so a single free releases both. With 8-byte pointers,
    // ARGV and the texts "a" and "bc", there are 3 slots: 24 bytes of pointers, then 5 of text, 29
    // in all.
    size_t total = ptrBytes + (minmem ? 0 : e->length);
    auto **arr = static_cast<char **>(zolMalloc(total));
    char *s = static_cast<char *>(e->data);
    // With minmem the pointers keep aiming at the entry's own data, so the array must not be used
    // after that data is gone.
    if (!minmem) {
        memcpy(reinterpret_cast<char *>(arr) + ptrBytes, e->data, e->length);
        s = reinterpret_cast<char *>(arr) + ptrBytes;
    }
    for (uint32_t i = 0; i < e->count; i++) {
        arr[i] = s;
        s += strlen(s) + 1;
    }
    if (argv) {
        arr[e->count] = nullptr;
        td->flags |= ZOLTD_ARGV;
    }
    td->data = arr;
    td->flags |= ZOLTD_ALLOCED;
}

void *copyOf(const void *p, size_t n) {
    void *c = zolMalloc(n);
    memcpy(c, p, n);
    return c;
}

// Fills td from a stored entry and returns 1, or 0 when there is nothing to hand out.
// ZOLTD_ALLOCED is added exactly where td receives memory of its own; without it td->data borrows
// from the header, or is the static empty text.
int getEntry(Header h, indexEntry e, zoltd td, uint32_t flags) {
    td->type = static_cast<zolTagType>(e->type);
    td->count = e->count;
    td->flags = ZOLTD_IMMUTABLE;
    bool alloc = (flags & HEADERGET_ALLOC) != 0;
    // Without RAW the caller sees one plain string in the chosen language; with RAW the entry
    // falls through to the switch and comes out as an array of all translations.
    if (e->type == ZOLTYPE_I18NSTRING && !(flags & HEADERGET_RAW)) {
        const char *text = hdrChooseLocale(h, e);
        td->type = ZOLTYPE_STRING;
        td->count = 1;
        if (alloc) {
            td->data = zolStrdup(text);
            td->flags |= ZOLTD_ALLOCED;
        } else {
            td->data = const_cast<char *>(text);
        }
        return 1;
    }
    switch (e->type) {
    case ZOLTYPE_NULL:
        td->count = 0;
        return 0;
    case ZOLTYPE_STRING:
        // A single string is handed out as the text itself, any other count as an array of
        // pointers, so readers of td->data must look at the count first.
        if (e->count == 1) {
            td->data = alloc ? copyOf(e->data, e->length) : e->data;
            if (alloc)
                td->flags |= ZOLTD_ALLOCED;
            return 1;
        }
        getStringArray(e, td, flags);
        return 1;
    case ZOLTYPE_STRING_ARRAY:
    case ZOLTYPE_I18NSTRING:
        getStringArray(e, td, flags);
        return 1;
    case ZOLTYPE_BIN:
        // The region entry's data is the blob's index, not a value to hand out, so a separate blob
        // is obtained and td owns it even without ALLOC. The count becomes the blob's length in
        // bytes in place of the stored 16.
        if (e->kind == HDRENTRY_REGION) {
            size_t len = 0;
            void *blob = hdrRegionBlob(h, e, &len);
            if (blob == nullptr)
                return 0;
            // The blob starts with two big-endian counts, and its records begin at byte 8. The
            // check gets one info slot per record; a result of 0 or more rejects the blob, which
            // is freed here because td has not taken it yet.
            uint32_t il = hdrGet32(blob), dl = hdrGet32(static_cast<char *>(blob) + 4);
            std::vector<headerEntryInfo_s> info(il);
            if (headerCheckEntries(il, dl, static_cast<char *>(blob) + 8, info.data(), 0) >= 0) {
                zolFree(blob);
                return 0;
            }
            td->data = blob;
            td->count = static_cast<uint32_t>(len);
            td->flags |= ZOLTD_ALLOCED;
            return 1;
        }
        [[fallthrough]];
    default:
        if (alloc) {
            td->data = copyOf(e->data, e->length);
            td->flags |= ZOLTD_ALLOCED;
        } else {
            td->data = e->data;
        }
        return 1;
    }
}

// Cuts a language piece before the first c; npos when c does not occur.
size_t cutBefore(const std::string &piece, char c) { return piece.find(c); }

// Compares just the first cut characters, so the table's locale may be longer: "de_DE.UTF-8" cut
// at the dot matches "de_DE" and also "de_DE@euro", but not "de".
bool matchCut(const char *locale, const std::string &piece, size_t cut) {
    return cut != std::string::npos && strncmp(locale, piece.c_str(), cut) == 0;
}

// The first variable that is set and not empty wins outright; the lists are not merged.
const char *languageList() {
    for (const char *var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *v = getenv(var);
        if (v != nullptr && *v != '\0')
            return v;
    }
    return nullptr;
}

} // namespace

// Text i belongs to locale i of the header's table. Language pieces are tried in order of
// preference, and the first text is the fallback when no language is set, no table exists or
// nothing matches. The result points into the entry's data, or to a static empty text when the
// entry has none.
const char *hdrChooseLocale(Header h, indexEntry e) {
    std::vector<const char *> texts = splitStrings(e->data, e->count);
    if (texts.empty())
        return "";
    const char *langs = languageList();
    indexEntry table = hdrFindEntry(h, ZOLTAG_HEADERI18NTABLE, ZOLTYPE_STRING_ARRAY);
    if (langs == nullptr || table == nullptr)
        return texts[0];
    std::vector<const char *> locales = splitStrings(table->data, table->count);
    // Table and entry may differ in length; positions without a partner are left out.
    size_t n = std::min(locales.size(), texts.size());
    std::string list(langs);
    size_t start = 0;
    // For "de:en" start goes 0, 3, 6; passing the size of 5 ends the loop, so the last piece needs
    // no colon after it.
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        if (colon == std::string::npos)
            colon = list.size();
        std::string piece = list.substr(start, colon - start);
        start = colon + 1;
        if (piece.empty())
            continue;
        size_t at = cutBefore(piece, '@'), dot = cutBefore(piece, '.'), us = cutBefore(piece, '_');
        // A match on the language alone, as "de_AT" with "de_DE", is held back until the whole
        // table has been searched for a closer one. Among several such matches the last wins, and
        // it still beats the next piece of the list.
        const char *weak = nullptr;
        for (size_t i = 0; i < n; i++) {
            const char *loc = locales[i];
            if (piece == loc || matchCut(loc, piece, at) || matchCut(loc, piece, dot))
                return texts[i];
            if (matchCut(loc, piece, us))
                weak = texts[i];
        }
        if (weak)
            return weak;
    }
    return texts[0];
}

int headerGet(Header h, zolTagVal tag, zoltd td, headerGetFlags flags) {
    if (td == nullptr)
        return 0;
    // Reset comes before the header check, so a failed call does not leave stale values in td.
    zoltdReset(td);
    td->tag = tag;
    if (h == nullptr)
        return 0;
    // Computed tags: their function may read the stored entry itself.
    if (flags & HEADERGET_EXT) {
        if (headerTagTagFunction ext = headerFindTagExtension(tag)) {
            int rc = ext(h, td, flags);
            ZOL_ASSERT(tag == td->tag, "header");
            return rc;
        }
    }
    indexEntry e = hdrFindEntry(h, tag, -1);
    if (e == nullptr)
        return 0;
    return getEntry(h, e, td, flags);
}

// Looks at stored entries alone: a tag that headerGet computes through an extension does not
// count.
int headerHasTag(Header h, zolTagVal tag) { return hdrFindEntry(h, tag, -1) != nullptr; }

// Borrows the text from the header without a copy, so the caller must not free it. Computed tags
// are not consulted, and an array qualifies only with exactly one element.
const char *headerGetString(Header h, zolTagVal tag) {
    indexEntry e = hdrFindEntry(h, tag, -1);
    if (e == nullptr || e->data == nullptr)
        return nullptr;
    switch (e->type) {
    case ZOLTYPE_STRING:
        return static_cast<const char *>(e->data);
    case ZOLTYPE_I18NSTRING:
        return hdrChooseLocale(h, e);
    case ZOLTYPE_STRING_ARRAY:
        return e->count == 1 ? static_cast<const char *>(e->data) : nullptr;
    default:
        return nullptr;
    }
}

// Returns 0 for a missing tag, a non-numeric value or several numbers, so a stored zero cannot be
// told apart from these.
uint64_t headerGetNumber(Header h, zolTagVal tag) {
    zoltd_s td;
    uint64_t n = 0;
    if (headerGet(h, tag, &td, HEADERGET_EXT)) {
        if (zoltdClass(&td) == ZOLTAG_CLASS_NUMERIC && td.count == 1)
            n = zoltdGetNumber(&td);
        zoltdFreeData(&td);
    }
    return n;
}

HeaderIterator headerInitIterator(Header h) {
    if (h == nullptr)
        return nullptr;
    auto *hi = static_cast<HeaderIterator>(zolCalloc(1, sizeof(headerIterator_s)));
    // Sorting first makes the walk follow tag order. The position is a plain index, so adding or
    // removing entries during the walk shifts what comes next.
    hdrSort(h);
    // The iterator holds its own reference, which headerFreeIterator gives back.
    hi->h = headerLink(h);
    hi->next = 0;
    return hi;
}

int headerNext(HeaderIterator hi, zoltd td) {
    if (hi == nullptr || td == nullptr)
        return 0;
    zoltdReset(td);
    Header h = hi->h;
    while (hi->next < h->indexUsed) {
        indexEntry e = &h->index[hi->next++];
        // Region entries stand for the blob as a whole, not for a single value, so the walk passes
        // over them.
        if (e->kind == HDRENTRY_REGION || hdrIsRegionTag(e->tag))
            continue;
        td->tag = e->tag;
        // RAW keeps every translation. An entry without a value, such as one of type NULL, does
        // not end the walk: td is cleared and the next one is tried.
        if (getEntry(h, e, td, HEADERGET_RAW))
            return 1;
        zoltdReset(td);
    }
    return 0;
}

HeaderIterator headerFreeIterator(HeaderIterator hi) {
    if (hi != nullptr) {
        headerFree(hi->h);
        zolFree(hi);
    }
    return nullptr;
}

// Gives NULL unless the tag, stored or computed, holds exactly one value. The text is formatted
// before the value's data is released.
char *headerGetAsString(Header h, zolTagVal tag) {
    zoltd_s td;
    char *text = nullptr;
    if (headerGet(h, tag, &td, HEADERGET_EXT)) {
        if (zoltdCount(&td) == 1)
            text = zoltdFormat(&td, 0, nullptr);
        zoltdFreeData(&td);
    }
    return text;
}
