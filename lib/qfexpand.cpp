// Expanding a parsed query format against one header.
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/zolintl.h"
#include "core/zolmem.h"
#include "lib/formats_internal.h"
#include "lib/hdrformat.h"
#include "lib/qfparse.h"
#include "lib/zoltag.h"
#include "lib/zoltd_owned.h"

namespace {

// Every value is kept for the whole expansion: each tag is fetched from
// the header at most once, however many elements and references use it.
// A format names few tags, so the cache is a map rather than one slot per
// tag number; and as a map it holds tags of any number, so that the
// all-tags form does not fetch a whole array again for each of its
// elements (a crafted entry of a million strings under a high tag number
// would otherwise take a million squared steps).
struct Expander {
    Header h;
    headerGetFlags getFlags;
    std::unordered_map<int32_t, TdPtr> cache;
    std::string out;
    const char *error = nullptr;

    Expander(Header hdr, headerGetFlags flags) : h(hdr), getFlags(flags) {}

    // The value of tag, or NULL when the header gives none.
    zoltd value(int32_t tag) {
        if (tag < 0)
            return nullptr;
        auto hit = cache.find(tag);
        if (hit != cache.end())
            return hit->second.get();
        TdPtr td = fetchOwned(h, tag, getFlags);
        if (!td)
            return nullptr;
        zoltd got = td.get();
        cache.emplace(tag, std::move(td));
        return got;
    }

    bool renderTag(const qfTagRef &ref, int element) {
        zoltd td = value(ref.tag);
        if (!td) {
            out += _("(none)");
            return true;
        }
        int e = ref.element0 ? 0 : element;
        // An element beyond this value's count (a shorter value that the
        // array size rules let through) shows its first element.
        if (zoltdSetIndex(td, e) < 0)
            zoltdSetIndex(td, 0);
        char *text = ref.fmt(td, ref.width.c_str());
        out += text;
        zolFree(text);
        return true;
    }

    bool renderArray(const qfToken &arr) {
        uint32_t largest = 0;
        bool any = false;
        for (const qfToken &t : arr.body) {
            if (t.kind != qfToken::TAG || t.tag.element0)
                continue;
            zoltd td = value(t.tag.tag);
            if (!td)
                continue;
            any = true;
            uint32_t n = zoltdCount(td);
            int type = zoltdType(td);
            if (largest > 1 && n != largest && type != ZOLTYPE_STRING && type != ZOLTYPE_BIN) {
                error = N_("array iterator used with different sized arrays");
                return false;
            }
            if (n > largest)
                largest = n;
        }
        if (!any)
            return true;

        const qfToken *first = arr.body.empty() ? nullptr : &arr.body.front();
        bool xml = first && first->kind == qfToken::TAG && first->tag.keyword == "xml";
        if (xml) {
            out += "  <zolTag name=\"";
            out += zolTagGetName(first->tag.tag);
            out += "\">\n";
        }
        for (uint32_t j = 0; j < largest; j++)
            if (!renderList(arr.body, (int)j))
                return false;
        if (xml)
            out += "  </zolTag>\n";
        return true;
    }

    bool render(const qfToken &t, int element) {
        switch (t.kind) {
        case qfToken::STRING:
            out += t.text;
            return true;
        case qfToken::TAG:
            return renderTag(t.tag, element);
        case qfToken::ARRAY:
            return renderArray(t);
        case qfToken::COND: {
            bool present = value(t.tag.tag) || (t.tag.tag >= 0 && headerHasTag(h, t.tag.tag));
            return renderList(present ? t.body : t.elseBody, element);
        }
        }
        return false;
    }

    bool renderList(const std::vector<qfToken> &tokens, int element) {
        for (const qfToken &t : tokens)
            if (!render(t, element))
                return false;
        return true;
    }
};

// The tag reference that the all-tags form retags for every entry: the
// first token, or the first token of a leading array, when it names "*".
qfTagRef *allTagsRef(std::vector<qfToken> &tokens) {
    if (tokens.empty())
        return nullptr;
    qfToken &first = tokens.front();
    qfToken *ref = nullptr;
    if (first.kind == qfToken::TAG)
        ref = &first;
    else if (first.kind == qfToken::ARRAY && !first.body.empty() && first.body.front().kind == qfToken::TAG)
        ref = &first.body.front();
    return ref && ref->tag.tag == QF_ALLTAGS ? &ref->tag : nullptr;
}

} // namespace

char *headerFormat(Header h, const char *fmt, const char **errmsg) {
    if (errmsg)
        *errmsg = nullptr;
    if (!h || !fmt)
        return nullptr;
    h = headerLink(h);

    std::vector<qfToken> tokens;
    const char *perr = nullptr;
    if (!qfParse(fmt, tokens, &perr)) {
        if (errmsg)
            *errmsg = _(perr);
        headerFree(h);
        return nullptr;
    }

    qfTagRef *all = allTagsRef(tokens);
    // Stored entries only, and translated strings whole, in the all-tags form.
    Expander x(h, all ? HEADERGET_RAW : HEADERGET_EXT);
    bool ok = true;
    if (!all) {
        ok = x.renderList(tokens, 0);
    } else {
        bool xml = all->keyword == "xml";
        if (xml)
            x.out += "<zolHeader>\n";
        HeaderIterator hi = headerInitIterator(h);
        zoltd entry = zoltdNew();
        while (ok && headerNext(hi, entry)) {
            all->tag = zoltdTag(entry);
            zoltdFreeData(entry);
            ok = x.render(tokens.front(), 0);
        }
        zoltdFreeData(entry);
        zoltdFree(entry);
        headerFreeIterator(hi);
        if (ok && xml)
            x.out += "</zolHeader>\n";
    }

    char *result = nullptr;
    if (ok) {
        result = static_cast<char *>(zolMalloc(x.out.size() + 1));
        memcpy(result, x.out.c_str(), x.out.size() + 1);
    } else if (errmsg) {
        *errmsg = _(x.error);
    }
    x.cache.clear();
    headerFree(h);
    return result;
}
