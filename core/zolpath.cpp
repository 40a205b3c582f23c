// Paths built from macro-expanded pieces, directory lists and temporary
// files under "%{_tmppath}".
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "core/zolfileutil.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "core/zolurl.h"
#include "platform/zolsys.h"
#include "platform/zolsys_root.h"

namespace {

std::string expandClean(const std::string &text) {
    char *x = zolExpand(text.c_str(), nullptr);
    zolCleanPath(x);
    std::string out = x;
    zolFree(x);
    return out;
}

// The temporary directory made last.
std::string gTmpDirMade;

// Below another root, "/@unixroot" names that root's own "/" (as it does
// once the root is entered), so a configured path such as
// "/@unixroot/var/lib/zol" joined to the root "/srv/sys" is
// "/srv/sys/var/lib/zol", not "/srv/sys/@unixroot/var/lib/zol".
void dropUnixRootBelow(const std::string &root, std::string &path) {
    if (zolsysRootIsNone(root.c_str()))
        return;
    const size_t n = sizeof(ZOLSYS_UNIXROOT) - 1;
    // The name must end the path or be followed by "/", so "/@unixroot2" is left alone. A path of
    // just "/@unixroot" becomes empty.
    if (path.compare(0, n, ZOLSYS_UNIXROOT) == 0 && (path.size() == n || path[n] == '/'))
        path.erase(0, n);
}

} // namespace

// The pieces are joined without separators and expanded after joining, so a macro may be spread
// over several of them. The list must end with NULL, and a NULL piece in the middle ends it early.
char *zolGetPath(const char *path, ...) {
    if (!path)
        return zolStrdup("");
    std::string text = path;
    va_list ap;
    va_start(ap, path);
    while (const char *s = va_arg(ap, const char *))
        text += s;
    va_end(ap);
    return zolStrdup(expandClean(text).c_str());
}

char *zolGenPath(const char *urlroot, const char *urlmdir, const char *urlfile) {
    // Each piece is expanded on its own first, because a URL prefix may come out of a macro and
    // has to be split off before the pieces are joined.
    std::string pieces[3] = {expandClean(urlroot ? urlroot : ""),
                             expandClean(urlmdir ? urlmdir : ""),
                             expandClean(urlfile ? urlfile : "")};
    std::string local[3];
    std::string prefix;
    bool havePrefix = false;
    for (int i = 0; i < 3; i++) {
        const char *lp = nullptr;
        urltype ut = urlPath(pieces[i].c_str(), &lp);
        local[i] = lp;
        // The first piece with a type above URL_IS_DASH supplies the prefix; later pieces lose
        // theirs. lp points into the piece, so its distance from the start is the length of the
        // prefix.
        if (!havePrefix && ut > URL_IS_DASH) {
            prefix = pieces[i].substr(0, static_cast<size_t>(lp - pieces[i].c_str()));
            havePrefix = true;
        }
    }
    dropUnixRootBelow(local[0], local[1]);
    dropUnixRootBelow(local[0], local[2]);
    // An empty file part is left empty. "/srv", "/var" and "f" are joined as "/srv//var/f" before
    // zolGetPath cleans the result.
    for (int i = 0; i < 2; i++)
        if (local[i].empty())
            local[i] = "/";
    return zolGetPath(prefix.c_str(), local[0].c_str(), "/", local[1].c_str(), "/",
                      local[2].c_str(), nullptr);
}

// Stops at the first directory that fails and leaves the earlier ones in place. The list "/a::/b"
// gives "/a", an empty entry that is skipped, and "/b".
int zolMkdirs(const char *root, const char *pathList) {
    std::string list = pathList ? pathList : "";
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t colon = list.find(':', pos);
        std::string entry = list.substr(pos, colon == std::string::npos ? std::string::npos
                                                                         : colon - pos);
        pos = colon == std::string::npos ? list.size() + 1 : colon + 1;
        if (entry.empty())
            continue;
        char *path = root ? zolGetPath(root, entry.c_str(), nullptr)
                          : zolGetPath(entry.c_str(), nullptr);
        int rc = zolMkpath(path, 0755, (uid_t)-1, (gid_t)-1);
        if (rc) {
            // "%m" in the messages below prints the text for errno, so a positive rc is stored
            // there first.
            if (rc > 0)
                errno = rc;
            const char *msg = _("failed to create directory");
            if (entry[0] == '%')
                zolLog(ZOLLOG_ERR, "%s %s: %s: %m\n", msg, entry.c_str(), path);
            else
                zolLog(ZOLLOG_ERR, "%s %s: %m\n", msg, path);
            zolFree(path);
            return rc;
        }
        zolFree(path);
    }
    return 0;
}

FD_t zolMkTempFile(const char *prefix, char **fnp) {
    if (!prefix)
        prefix = "";
    // The directory is made once per place: a run below another root (or
    // inside an entered one) needs its own.
    char *tempdir = zolGenPath(prefix, "%{_tmppath}", nullptr);
    // Inside an entered root the same path text names a different directory, hence the mark in
    // front.
    std::string place = std::string(zolsysRootEntered() ? "entered:" : "") + tempdir;
    if (gTmpDirMade != place) {
        int rc = zolMkpath(tempdir, 0755, (uid_t)-1, (gid_t)-1);
        if (rc) {
            zolFree(tempdir);
            return nullptr;
        }
        // Recorded only after success, so a failed attempt is made again on the next call.
        gTmpDirMade = place;
    }
    zolFree(tempdir);
    char *tempfn = zolGetPath(prefix, "%{_tmppath}", "/zol-tmp.XXXXXX", nullptr);
    FD_t fd = zolMkTemp(tempfn);
    if (!fd || Ferror(fd))
        zolLog(ZOLLOG_ERR, _("error creating temporary file %s: %m\n"), tempfn);
    // The caller owns the name whenever a descriptor is returned, even one with its error flag
    // set, so it must check Ferror too. With a NULL descriptor *fnp is not written.
    if (fd && fnp)
        *fnp = tempfn;
    else
        zolFree(tempfn);
    return fd;
}
