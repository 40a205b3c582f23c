// Index keys: the key bytes that one element of a header tag contributes,
// and how a key is shown in messages.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/zollog.h"
#include "core/zolhex.h"
#include "core/zolmem.h"
#include "core/zolpgp.h"
#include "lib/zoldb_internal.h"
#include "lib/zoldb_key.h"
#include "lib/zoltd.h"

namespace {

// Converts between header values and index keys. dbiKeyFromTagData builds the key for the current
// element of a tag, either pointing into the tag data or, for digests and public keys, in newly
// allocated memory. dbiKeyText goes the other way for messages and has to know the same special
// cases, because those two tags have keys that differ from their header type. Empty texts are
// represented by a single NUL byte on both sides.
constexpr size_t kPubkeyKeyBytes = 4; // the first half of the key id
constexpr size_t kKeyIdBytes = 8;

// Returns a pointer into td, or null when the type is not a string type or the index is past the
// end. A plain string has only element 0.
const char *elementString(zoltd td, uint32_t ix) {
    switch (td->type) {
    case ZOLTYPE_STRING:
        return ix == 0 ? static_cast<const char *>(td->data) : nullptr;
    case ZOLTYPE_STRING_ARRAY:
    case ZOLTYPE_I18NSTRING:
        return ix < td->count ? static_cast<char *const *>(td->data)[ix] : nullptr;
    default:
        return nullptr;
    }
}

std::string hexText(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xf];
    }
    return out;
}

} // namespace

// Returns 1 with a key, or 0 when the element contributes none. With *allocated at 1 the caller
// must free key->data; otherwise the key borrows from td and is valid only as long as td's data
// is.
int dbiKeyFromTagData(zoltd td, zolDBT *key, int *allocated) {
    if (!td || !key || !td->data)
        return 0;
    *key = zolDBT{};
    if (allocated)
        *allocated = 0;
    int ixs = zoltdGetIndex(td);
    // A negative index means that no iteration over td has started, and the first element is used.
    uint32_t ix = ixs < 0 ? 0 : static_cast<uint32_t>(ixs);
    auto *bytes = static_cast<unsigned char *>(td->data);

    if (td->tag == ZOLTAG_FILEDIGESTS) {
        const char *hex = elementString(td, ix);
        // Two hex digits make one byte, so "0aff" becomes the two bytes 0a and ff. An odd last
        // digit is dropped, and a file with an empty digest gets no key.
        size_t len = hex ? std::strlen(hex) / 2 : 0;
        if (len == 0)
            return 0;
        auto *bin = static_cast<unsigned char *>(zolMalloc(len));
        for (size_t i = 0; i < len; i++)
            bin[i] = static_cast<unsigned char>((zolHexDigitOrZero(hex[2 * i]) << 4) |
                                                zolHexDigitOrZero(hex[2 * i + 1]));
        key->data = bin;
        key->size = static_cast<uint32_t>(len);
        if (allocated)
            *allocated = 1;
        return 1;
    }
    if (td->tag == ZOLTAG_PUBKEYS) {
        const char *b64 = elementString(td, ix);
        uint8_t keyid[kKeyIdBytes];
        // A key that cannot be decoded contributes no index entry.
        if (!b64 || pgpExtractPubkeyFingerprint(b64, keyid) < 0)
            return 0;
        auto *out = static_cast<unsigned char *>(zolMalloc(kPubkeyKeyBytes));
        std::memcpy(out, keyid, kPubkeyKeyBytes);
        key->data = out;
        key->size = kPubkeyKeyBytes;
        if (allocated)
            *allocated = 1;
        return 1;
    }

    size_t width = 0;
    switch (td->type) {
    case ZOLTYPE_CHAR:
    case ZOLTYPE_INT8:
        width = 1;
        break;
    case ZOLTYPE_INT16:
        width = 2;
        break;
    case ZOLTYPE_INT32:
        width = 4;
        break;
    case ZOLTYPE_INT64:
        width = 8;
        break;
    case ZOLTYPE_BIN:
        // A binary value is one key as a whole, so the element index plays no part.
        key->data = bytes;
        key->size = td->count;
        return td->count > 0;
    default: {
        const char *s = elementString(td, ix);
        if (!s)
            return 0;
        size_t len = std::strlen(s);
        key->data = const_cast<char *>(s);
        // An empty text is stored as its NUL.
        key->size = static_cast<uint32_t>(len ? len : 1);
        return 1;
    }
    }
    // Reached only by the integer types; strings had their index checked in elementString.
    if (ix >= td->count)
        return 0;
    // The key is the element's own bytes in memory order. Element 2 of an INT32 array is the four
    // bytes from offset 8.
    key->data = bytes + static_cast<size_t>(ix) * width;
    key->size = static_cast<uint32_t>(width);
    return 1;
}

std::string dbiKeyText(dbiIndex dbi, const void *key, size_t keylen) {
    if (!key)
        return "???";
    const auto *p = static_cast<const unsigned char *>(key);
    // Without an index the key is shown as a package record number.
    zolTagVal tag = dbi ? dbi->dbi_zoltag : ZOLDBI_PACKAGES;
    uint32_t type = zolTagGetType(tag) & ZOLTAG_TYPE_MASK;
    // Digests and public keys are tested by tag, since their keys are raw bytes whatever type the
    // header gives them.
    bool binary = tag == ZOLTAG_FILEDIGESTS || tag == ZOLTAG_PUBKEYS || type == ZOLTYPE_BIN;
    bool integer = tag == ZOLDBI_PACKAGES ||
                   (type >= ZOLTYPE_CHAR && type <= ZOLTYPE_INT64 && !binary);
    char buf[64];
    // The key length, not the tag type, decides how many bytes are read. An integer key of any
    // other length falls through to the hex form.
    if (integer && (keylen == 1 || keylen == 2 || keylen == 4 || keylen == 8)) {
        uint64_t v = 0;
        if (keylen == 1)
            v = p[0];
        else if (keylen == 2) {
            uint16_t x;
            std::memcpy(&x, p, 2);
            v = x;
        } else if (keylen == 4) {
            uint32_t x;
            std::memcpy(&x, p, 4);
            v = x;
        } else {
            std::memcpy(&v, p, 8);
        }
        std::snprintf(buf, sizeof(buf), "%" PRIu64 " (%zu bytes)", v, keylen);
        return buf;
    }
    if (integer || binary) {
        std::snprintf(buf, sizeof(buf), " (%zu bytes)", keylen);
        return hexText(p, keylen) + buf;
    }
    std::string text(reinterpret_cast<const char *>(p), keylen);
    // Drops the NUL that stands for an empty text, so such a key is shown as an empty string.
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

void logIndexChange(int removing, zoltd td) {
    if (!td || td->count == 0)
        return;
    const char *verb = removing ? "removing" : "adding";
    const char *prep = removing ? "from" : "to";
    const char *name = zolTagGetName(td->tag);
    // Only a single plain string is shown by value. A string array is logged by its count, even
    // with one element.
    if (td->count == 1 && td->type == ZOLTYPE_STRING)
        zolLog(ZOLLOG_DEBUG, "%s \"%s\" %s %s index.\n", verb, static_cast<const char *>(td->data),
               prep, name);
    else
        zolLog(ZOLLOG_DEBUG, "%s %u entries %s %s index.\n", verb, td->count, prep, name);
}
