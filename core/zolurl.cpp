// URL kinds and local parts.
#include "core/zolurl.h"

#include <cstring>

namespace {

struct Scheme {
    const char *prefix;
    urltype type;
};

// In the order they are tried.
const Scheme kSchemes[] = {
    {"file://", URL_IS_PATH}, {"ftp://", URL_IS_FTP},     {"hkp://", URL_IS_HKP},
    {"http://", URL_IS_HTTP}, {"https://", URL_IS_HTTPS},
};

} // namespace

urltype urlClassify(const char *url) {
    if (!url || !*url)
        return URL_IS_UNKNOWN;
    for (const Scheme &s : kSchemes)
        if (std::strncmp(url, s.prefix, std::strlen(s.prefix)) == 0)
            return s.type;
    if (std::strcmp(url, "-") == 0)
        return URL_IS_DASH;
    return URL_IS_UNKNOWN;
}

urltype urlPath(const char *url, const char **pathp) {
    // A null url yields a static empty string, so *pathp is not set to null.
    const char *path = url ? url : "";
    urltype ut = urlClassify(url);
    switch (ut) {
    case URL_IS_UNKNOWN:
        break;
    case URL_IS_DASH:
        path = "";
        break;
    default:
        for (const Scheme &s : kSchemes) {
            if (s.type == ut) {
                const char *rest = url + std::strlen(s.prefix);
                const char *slash = std::strchr(rest, '/');
                path = slash ? slash : rest + std::strlen(rest);
                break;
            }
        }
        break;
    }
    if (pathp)
        *pathp = path;
    return ut;
}
