// What an add checks of the header itself: that its file list names no
// path that could leave the root, and the digest that ties the element to
// the header it was made from.
#include <cstring>
#include <string>
#include <string_view>

#include "core/digest.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/depends.h"
#include "lib/hdrutil.h"
#include "lib/zoltd_owned.h"
#include "lib/zolte_internal.h"

namespace {

bool unsafeComponent(std::string_view c) { return c.empty() || c == "." || c == ".."; }

// A directory name is absolute and ends in "/"; between the slashes there
// is a real name each time.
bool safeDirName(const char *dn) {
    std::string_view s(dn);
    if (s.empty() || s.front() != '/')
        return false;
    s.remove_prefix(1);
    if (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    if (s.empty())
        return true;
    for (;;) {
        size_t slash = s.find('/');
        if (unsafeComponent(s.substr(0, slash)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        s.remove_prefix(slash + 1);
    }
}

bool safeBaseName(const char *bn) { return !strchr(bn, '/') && !unsafeComponent(bn); }

int refuse(Header h, const char *path) {
    char *nevra = headerGetNEVRAText(h, nullptr);
    zolLog(ZOLLOG_ERR, _("package %s has an unsafe file path: %s\n"), nevra ? nevra : "?pkgNEVRA?",
           path);
    zolFree(nevra);
    return ZOLTS_ADD_REFUSED;
}

int checkPaths(Header h, zolTagVal tag, bool (*safe)(const char *)) {
    TdPtr td = fetchOwned(h, tag);
    if (!td)
        return 0;
    zoltdInit(td.get());
    while (const char *p = zoltdNextString(td.get()))
        if (!safe(p))
            return refuse(h, p);
    return 0;
}

// The SHA-1 of the header's immutable region as hex, empty when the
// header has none (headers made in memory).
std::string regionSHA1(Header h) {
    TdPtr region = fetchOwned(h, ZOLTAG_HEADERIMMUTABLE, HEADERGET_DEFAULT);
    if (!region || !region->data)
        return {};
    zolDigestCtx ctx = zolDigestInit(PGPHASHALGO_SHA1, 0);
    zolDigestUpdate(ctx, region->data, region->count);
    void *hex = nullptr;
    size_t len = 0;
    zolDigestFinal(ctx, &hex, &len, 1);
    std::string out = hex ? static_cast<const char *>(hex) : "";
    zolFree(hex);
    return out;
}

} // namespace

int zoltsCheckFilePaths(Header h) {
    if (int rc = checkPaths(h, ZOLTAG_DIRNAMES, safeDirName))
        return rc;
    return checkPaths(h, ZOLTAG_BASENAMES, safeBaseName);
}

void zolteRecordHeaderDigest(zolte te, Header h) {
    if (te)
        te->hdrSHA1 = regionSHA1(h);
}

int zolteHeaderMatches(zolte te, Header h) {
    if (!te || te->hdrSHA1.empty())
        return 1;
    if (h && regionSHA1(h) == te->hdrSHA1)
        return 1;
    zolLog(ZOLLOG_ERR, _("package %s has changed since it was added to the transaction\n"),
           te->NEVRA.set ? te->NEVRA.s.c_str() : "?pkgNEVRA?");
    return 0;
}
