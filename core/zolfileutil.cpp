// Path cleaning, directory trees, temporary files, compressed-file kinds.
#include "core/zolfileutil.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/zoldeferred.h"
#include "core/zolintl.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "platform/zolsys.h"

namespace {

constexpr char kUnixRoot[] = "/@unixroot";
// 10 characters: sizeof also counts the closing NUL.
constexpr size_t kUnixRootLen = sizeof(kUnixRoot) - 1;

bool startsWith(const char *s, const char *prefix, size_t n) {
    return std::strlen(s) >= n && std::strncmp(s, prefix, n) == 0;
}

bool isSep(char c) { return c == '/' || c == '\\'; }

// Where copying starts: drive letters written after one or two slashes
// ("/C:/x", "//C:/x") and doubled "/@unixroot" prefixes lose their extra
// leading part. Only separators (either slash) are skipped in front of a
// drive letter, so that "ftp://" and "hkp://" URLs keep their scheme.
const char *skipPrefixes(const char *s) {
    size_t len = std::strlen(s);
    if (len >= 4 && s[3] == ':' && isSep(s[0])) {
        s++;
        len--;
    }
    // "//C:/x" has lost one slash above and is now "/C:/x"; this test takes the second.
    if (len >= 3 && s[2] == ':' && isSep(s[0])) {
        s++;
        len--;
    }
    if (startsWith(s, "/@unixroot//@unixroot", 20))
        s += kUnixRootLen;
    if (startsWith(s, "/@unixroot/@unixroot", 20))
        s += kUnixRootLen;
    // In "/@unixroot/C:/x" the colon is at index 12, and skipping 11 characters leaves "C:/x". The
    // length is tested first so that s[12] is inside the text.
    if (startsWith(s, kUnixRoot, kUnixRootLen) && std::strlen(s) > 12 && s[12] == ':')
        s += kUnixRootLen + 1;
    return s;
}

} // namespace

// One pass copies the text to out and resolves components on the way, without looking at the disk.
// "/a//b/../c/." grows to "/a/b/", falls back to "/a/" at the "..", becomes "/a/c/" and ends as
// "/a/c".
char *zolCleanPath(char *path) {
    if (!path)
        return nullptr;
    const char *s = skipPrefixes(path);
    std::string out;
    out.reserve(std::strlen(s));
    bool begin = true; // at the start of a sequence: a leading ".." stays
    while (*s) {
        char c = *s;
        if (c == ':') {
            if (s[1] == '/' && s[2] == '/') { // a URL scheme keeps its "//"
                out += "://";
                s += 3;
                // ... and a path right after it (an empty host, as in
                // "file:///tmp") keeps its own leading slash.
                if (isSep(*s)) {
                    out += '/';
                    while (isSep(*s))
                        s++;
                }
                continue;
            }
            out += c;
            // What follows a plain colon, as after a drive letter, is a new start: "a:../b" keeps
            // its "..".
            begin = true;
            s++;
        } else if (isSep(c)) {
            if (out.empty() || out.back() != '/')
                out += '/';
            s++;
        } else if (c == '.') {
            bool afterSep = !out.empty() && out.back() == '/';
            bool dotdot = s[1] == '.' && (isSep(s[2]) || s[2] == '\0');
            if (begin && dotdot) {
                // begin stays true, so "../../x" keeps both of its leading "..".
                out += "..";
                s += 2;
            } else if (begin && s[1] == '\0') {
                // Dropping a path that is just "." would leave an empty text.
                out += '.';
                s++;
            } else if (afterSep && (isSep(s[1]) || s[1] == '\0')) {
                s += isSep(s[1]) ? 2 : 1; // "./" is dropped
            } else if (!begin && afterSep && dotdot) {
                // "x/.." removes x: back to the separator before it.
                out.pop_back();
                size_t prev = out.rfind('/');
                // For "a/b/.." out goes from "a/b/" to "a/b" and then to "a/". When no earlier
                // separator exists, the whole text is removed.
                out.erase(prev == std::string::npos ? 0 : prev + 1);
                s += 2;
                if (isSep(*s))
                    s++;
            } else {
                out += c;
                begin = false;
                s++;
            }
        } else {
            out += c;
            begin = false;
            s++;
        }
    }
    // The size test keeps a lone "/", which is the root itself.
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    // The result is never longer than the text it came from.
    std::memcpy(path, out.c_str(), out.size() + 1);
    return path;
}

// Goes from parent to child: "/a/b" is tested as "/a", then as "/a/b", and what is missing is
// made. Directories that already exist keep their mode and owner, and those made before a failure
// are not removed.
int zolMkpath(const char *path, mode_t mode, uid_t uid, gid_t gid) {
    if (!path || !*path)
        return -1;
    std::string d = path;
    // The closing slash lets the loop treat the last component like the ones before it.
    if (d.back() != '/')
        d += '/';
    size_t from = 1;
    // "/@unixroot" itself is the root: never created or tested.
    if (d.compare(0, kUnixRootLen + 1, std::string(kUnixRoot) + "/") == 0)
        from = kUnixRootLen + 1;
    for (size_t i = d.find('/', from); i != std::string::npos; i = d.find('/', i + 1)) {
        // A doubled slash would only name the previous prefix again.
        if (i == 0 || d[i - 1] == '/')
            continue;
        std::string prefix = d.substr(0, i);
        struct stat st;
        if (zolsysStat(prefix.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
            errno = ENOTDIR;
            return ENOTDIR;
        }
        // Only a missing entry is a reason to create one; other failures, such as a refused
        // search, end the walk with errno kept.
        if (errno != ENOENT)
            return -1;
        if (zolsysMkdir(prefix.c_str(), mode) < 0) {
            // Another process may have made it since we looked.
            if (errno == EEXIST && zolsysStat(prefix.c_str(), &st) == 0) {
                // This continue also skips the change of owner, which is meant for directories
                // made here.
                if (S_ISDIR(st.st_mode))
                    continue;
                errno = ENOTDIR;
                return ENOTDIR;
            }
            return -1;
        }
        zolLog(ZOLLOG_DEBUG, "created directory(s) %s mode 0%o\n", path, (unsigned)mode);
        if (uid != (uid_t)-1 || gid != (gid_t)-1) {
            if (zolsysLchown(prefix.c_str(), uid, gid) < 0)
                return -1;
        }
    }
    return 0;
}

// getcwd allocates the text itself when given no buffer, so that text goes back through std::free
// and the caller gets a zolStrdup copy. A failure gives "", not NULL.
char *zolGetCwd() {
    char *cwd = getcwd(nullptr, 0);
    char *res = zolStrdup(cwd ? cwd : "");
    std::free(cwd);
    return res;
}

char *zolEscapeSpaces(const char *s) {
    std::string out;
    for (const char *p = s ? s : ""; *p; p++) {
        if (std::isspace(static_cast<unsigned char>(*p)))
            out += '\\';
        out += *p;
    }
    return zolStrdup(out.c_str());
}

// An empty suffix matches any path, while a NULL argument gives 0.
int zolFileHasSuffix(const char *path, const char *suffix) {
    if (!path || !suffix)
        return 0;
    size_t plen = std::strlen(path), slen = std::strlen(suffix);
    return plen >= slen && std::strcmp(path + plen - slen, suffix) == 0;
}

FD_t zolMkTemp(char *templ) {
    if (!templ)
        return nullptr;
    size_t len = std::strlen(templ);
    if (len < 6 || std::strcmp(templ + len - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::string t = templ;
    int fdno = zolsysMkstemp(t); // t becomes the host path actually made
    if (fdno < 0)
        return nullptr;
    // t may have another length than templ, since it is a host path. Copying back just the six
    // generated characters keeps the caller's own form of the path.
    std::memcpy(templ + len - 6, t.c_str() + t.size() - 6, 6);
    FD_t fd = fdDup(fdno);
    // When fdDup fails, its errno must outlive the close of the first descriptor. The returned
    // handle has a descriptor of its own, so fdno is closed in either case.
    int err = errno;
    deferredClose(fdno);
    errno = err;
    return fd;
}

// The result is set to COMPRESSED_NOT before anything can fail. A file of fewer than 13 bytes is
// logged but still returns 0, as not compressed.
int zolFileIsCompressed(const char *file, zolCompressedMagic *compressed) {
    constexpr size_t kMagicLen = 13;
    *compressed = COMPRESSED_NOT;
    FD_t fd = Fopen(file, "r.ufdio");
    if (!fd || Ferror(fd)) {
        zolLog(ZOLLOG_ERR, _("File %s: %s\n"), file, Fstrerror(fd));
        if (fd)
            Fclose(fd);
        return 1;
    }
    unsigned char magic[kMagicLen];
    // A pipe may deliver the first bytes in pieces.
    size_t got = 0;
    ssize_t nb = 0;
    // Ends with 13 bytes, at end of file (nb is 0) or on an error (nb is negative); the tests
    // below tell these apart.
    while (got < kMagicLen && (nb = Fread(magic + got, 1, kMagicLen - got, fd)) > 0)
        got += static_cast<size_t>(nb);
    if (nb < 0) {
        zolLog(ZOLLOG_ERR, _("File %s: %s\n"), file, Fstrerror(fd));
        Fclose(fd);
        return 1;
    }
    Fclose(fd);
    if (got < kMagicLen) {
        zolLog(ZOLLOG_ERR, _("File %s is smaller than %u bytes\n"), file, (unsigned)kMagicLen);
        return 0;
    }
    // Contents are tested before the name: a file called "x.lzma" that starts with the xz
    // signature is reported as COMPRESSED_XZ.
    if (magic[0] == 'B' && magic[1] == 'Z')
        *compressed = COMPRESSED_BZIP2;
    else if (magic[0] == 'P' && magic[1] == 'K' && magic[2] == 0x03 && magic[3] == 0x04)
        *compressed = COMPRESSED_ZIP;
    else if (magic[0] == 0xfd && std::memcmp(magic + 1, "7zXZ", 4) == 0 && magic[5] == 0x00)
        *compressed = COMPRESSED_XZ;
    else if (magic[0] == 0x1f && (magic[1] == 0x8b || magic[1] == 0x9e || magic[1] == 0x1e ||
                                  magic[1] == 0xa0 || magic[1] == 0x9d))
        *compressed = COMPRESSED_OTHER;
    else if (zolFileHasSuffix(file, ".lzma"))
        *compressed = COMPRESSED_LZMA;
    return 0;
}

int zolFileExists(const char *path) {
    struct stat st;
    return path && zolsysStat(path, &st) == 0 ? 1 : 0;
}
