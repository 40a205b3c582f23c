// Retrieval of URLs through the URL helper "%{?_urlhelper}".
#include <cerrno>
#include <string>
#include <vector>

#include "core/argv.h"
#include "core/zoldeferred.h"
#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zolio_internal.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolurl.h"
#include "platform/zolsys.h"
#include "platform/zolsys_spawn.h"

namespace {

// A URL reaches the helper as one argument; white space or control
// characters in it mean a malformed (or hostile) argument, not a URL.
bool urlIsClean(const char *url) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(url); *p; p++)
        if (*p <= 0x20 || *p == 0x7f)
            return false;
    return true;
}

} // namespace

int urlFetch(const char *url, const char *dest) {
    if (!url || !*url || !dest || !*dest) {
        zolLog(ZOLLOG_ERR, _("URL retrieval needs a URL and a destination\n"));
        return -1;
    }
    if (!urlIsClean(url)) {
        zolLog(ZOLLOG_ERR, _("invalid URL (white space or control characters): %s\n"), url);
        return -1;
    }
    // The helper macro may carry its own arguments: its words come first,
    // then the URL and the destination, each a single argument.
    char *helper = zolExpand("%{?_urlhelper}", nullptr);
    ARGV_t words = argvSplitString(helper, " \t\n", ARGV_SKIPEMPTY);
    zolFree(helper);
    std::vector<std::string> argv;
    for (ARGV_t w = words; w && *w; w++)
        argv.push_back(*w);
    argvFree(words);
    if (argv.empty()) {
        zolLog(ZOLLOG_ERR, _("no URL helper configured (%%{_urlhelper}) to retrieve %s\n"), url);
        return -1;
    }
    argv.push_back(url);
    // The helper is a program of the host: it gets the host's path.
    argv.push_back(zolsysMapPath(dest));
    return zolsysSpawnWait(argv);
}

FD_t ufdFetchRemote(const char *url, int flags, mode_t mode) {
    char *tmp = nullptr;
    FD_t tfd = zolMkTempFile(nullptr, &tmp);
    if (!tfd)
        return nullptr;
    Fclose(tfd);
    int rc = urlFetch(url, tmp);
    FD_t fd = nullptr;
    if (rc == 0)
        fd = fdOpen(tmp, flags, mode);
    int err = errno;
    // The data lives as long as the handle: the name goes at once.
    deferredUnlink(tmp);
    zolFree(tmp);
    if (rc != 0)
        err = EIO;
    errno = err;
    return fd;
}
