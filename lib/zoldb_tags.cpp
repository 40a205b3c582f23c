// The index-tag list: "Packages" first, then every tag named in
// "%{?_dbi_tags}" (or the built-in list) once, in the order given.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/zoldb_internal.h"
#include "lib/zoldb_tags.h"

namespace {

// Keeps one process-wide list of index tags, counted by its users. dbiTagsInit fills it from the
// macro or the list below, and the last matching dbiTagsRelease empties it, so the next init reads
// the macro again. dbiTagToDbix works on the copy of the list in a database, not on this one.
constexpr const char kBuiltinTags[] =
    "Packages:Name:Basenames:Group:Requirename:Providename:Conflictname:ObsoleteName:"
    "Triggername:Dirnames:Requireversion:Provideversion:Installtid:Sigmd5:Sha1header:"
    "Filedigests:Depends:Pubkeys";

std::vector<zolTagVal> dbiTags;
int dbiTagsUses = 0;

// strchr also finds the terminating zero, so c is tested first.
bool isSpace(char c) { return c && std::strchr(" \t\n\v\f\r", c) != nullptr; }

// A token ends at white space or at a ':' that does not start "://".
bool endsToken(const char *p) {
    return isSpace(*p) || (*p == ':' && std::strncmp(p + 1, "//", 2) != 0);
}

void addToken(const std::string &token) {
    zolTagVal tag = zolTagGetValue(token.c_str());
    if (tag < 0) {
        zolLog(ZOLLOG_WARNING, _("dbiTagsInit: unrecognized tag name: \"%s\" ignored\n"),
               token.c_str());
        return;
    }
    // A repeated tag keeps its first place, so positions stay unique.
    if (std::find(dbiTags.begin(), dbiTags.end(), tag) != dbiTags.end())
        return;
    dbiTags.push_back(tag);
}

} // namespace

void dbiTagsInit(void) {
    if (dbiTagsUses++ > 0 && !dbiTags.empty())
        return;
    char *text = zolExpand("%{?_dbi_tags}", nullptr);
    // The text is copied into list before it is freed. An unset or empty macro selects the
    // built-in names.
    std::string list = (text && *text) ? text : kBuiltinTags;
    zolFree(text);

    dbiTags.clear();
    dbiTags.push_back(ZOLDBI_PACKAGES);
    const char *p = list.c_str();
    while (*p) {
        while (isSpace(*p) || *p == ':')
            p++;
        const char *start = p;
        while (*p && !endsToken(p))
            p++;
        // Separators at the end of the list leave an empty token, which is dropped.
        if (p > start)
            addToken(std::string(start, p));
    }
}

void dbiTagsRelease(void) {
    // A release without a matching init changes nothing, so the count cannot fall below 0.
    if (dbiTagsUses > 0 && --dbiTagsUses == 0) {
        dbiTags.clear();
        dbiTags.shrink_to_fit();
    }
}

// The reference is to the shared list itself, so its contents vanish with the last release.
const std::vector<zolTagVal> &dbiTagsList(void) { return dbiTags; }

bool dbiTagIsSkipped(zolTagVal tag) {
    return tag == ZOLDBI_DEPENDS || tag == ZOLDBI_ADDED || tag == ZOLDBI_REMOVED ||
           tag == ZOLDBI_AVAILABLE;
}

// The result is the tag's position in db_tags, or -1 for a null db or an unlisted tag; callers
// must check before indexing.
int dbiTagToDbix(zoldb db, zolTagVal tag) {
    if (!db)
        return -1;
    for (size_t i = 0; i < db->db_tags.size(); i++)
        if (db->db_tags[i] == tag)
            return static_cast<int>(i);
    return -1;
}
