// Alias and exec definitions read from files: one definition per line,
// "APP alias|exec OPTION WORDS...", matched against the context's
// application name.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/nurk/nurk_internal.h"
#include "core/zoldeferred.h"
#include "core/zolmem.h"
#include "platform/zolsys.h"

namespace {

// '*' or '?' is enough, but '[' counts only with a ']' somewhere after it, so "a[1" is a plain
// name and "a[12]" a pattern.
bool hasGlobChars(const char *s) {
    if (strpbrk(s, "*?"))
        return true;
    const char *open = strchr(s, '[');
    return open && strchr(open + 1, ']');
}

bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

const char *skipBlanks(const char *p) {
    while (*p && isBlank(*p))
        p++;
    return p;
}

// A word ending at white space; p moves past it.
std::string takeWord(const char *&p) {
    const char *start = p;
    while (*p && !isBlank(*p))
        p++;
    return std::string(start, static_cast<size_t>(p - start));
}

// The text of a "--NURKdesc=" or "--NURKargs=" word: one character after
// the "=" is skipped (and a "$" before a quote). A bare word gives "".
const char *specialText(const char *word) {
    size_t len = strlen(word);
    // 12 is the 11-character prefix plus the skipped character. For a bare "--NURKdesc=" the clamp
    // brings it back to 11, the terminator, instead of one past it.
    size_t pos = 12;
    if (pos > len)
        pos = len;
    if (pos + 1 < len && word[pos] == '$' && word[pos + 1] == '"')
        pos++;
    return word + pos;
}

// With glob characters the word goes through fnmatch, where backslashes are ordinary and a leading
// dot in the name must be matched literally; otherwise it must equal the name exactly.
bool appMatches(nurkContext con, const std::string &pattern) {
    if (!con->appName)
        return false;
    if (hasGlobChars(pattern.c_str()))
        return fnmatch(pattern.c_str(), con->appName, FNM_NOESCAPE | FNM_PERIOD) == 0;
    return pattern == con->appName;
}

// Registers at most one definition; blank, comment, foreign or malformed lines are dropped without
// an error. For the application "tool", "tool alias --foo --bar baz" gives longName "foo" and the
// words "--bar" and "baz". p walks through lineText's own buffer.
void configLine(nurkContext con, const std::string &lineText) {
    const char *p = skipBlanks(lineText.c_str());
    if (!*p || *p == '#')
        return;
    std::string app = takeWord(p);
    p = skipBlanks(p);
    if (!*p || !appMatches(con, app))
        return;
    std::string type = takeWord(p);
    p = skipBlanks(p);
    std::string option = takeWord(p);
    p = skipBlanks(p);
    if (option.empty() || !*p)
        return; // nothing after the option word
    int kind;
    if (type == "alias")
        kind = 0;
    else if (type == "exec")
        kind = 1;
    else
        return;

    std::string longName;
    int shortName = 0;
    std::string text;
    // The length test accepts "--x" as the long name "x" but leaves a bare "--" for the rejecting
    // branch below. A word such as "-ab" fits neither form and is taken as a file name.
    if (option.size() > 2 && option.compare(0, 2, "--") == 0) {
        longName = option.substr(2);
        text = p;
    } else if (option.size() == 2 && option[0] == '-' && option[1] != '-') {
        shortName = static_cast<unsigned char>(option[1]);
        text = p;
    } else if (option == "--") {
        return;
    } else {
        // The option word names a file holding the first words.
        char *buf = nullptr;
        size_t len = 0;
        if (nurkReadFile(option.c_str(), &buf, &len, NURK_READFILE_JOIN) || !buf || !*buf) {
            zolFree(buf);
            return;
        }
        // The file's words come first, the rest of the line after them. The name is the last path
        // component: "/usr/lib/foo" gives the long name "foo", "/usr/lib/x" the short name 'x'.
        text = std::string(buf) + " " + p;
        zolFree(buf);
        size_t slash = option.rfind('/');
        std::string base = slash == std::string::npos ? option : option.substr(slash + 1);
        if (base.size() >= 2)
            longName = base;
        else if (base.size() == 1)
            shortName = static_cast<unsigned char>(base[0]);
        else
            return;
    }

    int argc = 0;
    const char **argv = nullptr;
    if (nurkSplitArgString(text.c_str(), &argc, &argv))
        return;
    // The item only borrows longName and the help texts; nurkAddItem copies them, so longName and
    // argv must stay alive until that call is done.
    nurkItem item{};
    item.option.longName = longName.empty() ? nullptr : longName.c_str();
    item.option.shortName = shortName;
    item.option.argInfo = NURK_ARGFLAG_DOC_HIDDEN;
    std::vector<const char *> kept;
    for (int i = 0; i < argc; i++) {
        const char *w = argv[i];
        if (strncmp(w, "--NURKdesc=", 11) == 0) {
            item.option.descrip = specialText(w);
            item.option.argInfo &= ~NURK_ARGFLAG_DOC_HIDDEN;
        } else if (strncmp(w, "--NURKargs=", 11) == 0) {
            item.option.argDescrip = specialText(w);
            item.option.argInfo &= ~NURK_ARGFLAG_DOC_HIDDEN;
            // Replaces just the kind bits. The kind matters for help: argumentText shows nothing
            // for NURK_ARG_NONE, even when argDescrip is set.
            item.option.argInfo = (item.option.argInfo & ~NURK_ARG_MASK) | NURK_ARG_STRING;
        } else {
            kept.push_back(w);
        }
    }
    // The closing NULL is not counted in n. A line with only help words gives n 0, and its
    // definition is stored with argc 0 and no argv.
    kept.push_back(nullptr);
    const char **words = nullptr;
    int n = static_cast<int>(kept.size()) - 1;
    if (n > 0 && nurkCopyArgv(n, kept.data(), nullptr, &words)) {
        zolFree(argv);
        return;
    }
    item.argc = n > 0 ? n : 0;
    item.argv = words;
    // On success the context owns words and frees them with the definition; on failure they are
    // still ours. argv goes last because the help texts point into it.
    if (nurkAddItem(con, &item, kind))
        zolFree(words);
    zolFree(argv);
}

// Equal mapped names settle it; otherwise device and inode must both agree. If either path cannot
// be examined the answer is false.
bool sameFile(const char *a, const char *b) {
    if (zolsysMapPath(a) == zolsysMapPath(b))
        return true;
    struct stat sa, sb;
    return zolsysStat(a, &sa) == 0 && zolsysStat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

// Reads the whole file into a new NUL-terminated buffer that the caller releases with zolFree. The
// outputs are cleared first, so after a failure they hold NULL and 0.
int nurkReadFile(const char *path, char **bufp, size_t *lenp, int flags) {
    if (bufp)
        *bufp = nullptr;
    if (lenp)
        *lenp = 0;
    int fd = zolsysOpen(path, O_RDONLY);
    if (fd < 0)
        return NURK_ERROR_ERRNO;
    std::string data;
    char chunk[8192];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Closing may overwrite errno, which nurkLoadConfigFile checks to tell a missing file
            // from other failures.
            int saved = errno;
            deferredClose(fd);
            errno = saved;
            return NURK_ERROR_ERRNO;
        }
        if (n == 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
    }
    if (deferredClose(fd) < 0)
        return NURK_ERROR_ERRNO;
    size_t len = data.size();
    if (flags & NURK_READFILE_JOIN) {
        std::string joined;
        joined.reserve(data.size());
        for (size_t i = 0; i < data.size(); i++) {
            // Backslash and newline both vanish, so "a\" followed by the line "b" becomes "ab". A
            // backslash at the very end of the data is kept.
            if (data[i] == '\\' && i + 1 < data.size() && data[i + 1] == '\n') {
                i++;
                continue;
            }
            joined += data[i];
        }
        data.swap(joined);
        // In this mode the reported length includes the terminator: "ab" gives 3, against 2
        // without the flag.
        len = data.size() + 1;
    }
    if (bufp) {
        char *buf = static_cast<char *>(zolMalloc(data.size() + 1));
        memcpy(buf, data.data(), data.size());
        buf[data.size()] = '\0';
        *bufp = buf;
    }
    if (lenp)
        *lenp = len;
    return 0;
}

// A missing file counts as success, an empty one as NURK_ERROR_BADCONFIG. Lines that configLine
// drops do not change the result.
int nurkLoadConfigFile(nurkContext con, const char *path) {
    if (!con || !path)
        return 0;
    char *buf = nullptr;
    size_t len = 0;
    if (nurkReadFile(path, &buf, &len, NURK_READFILE_JOIN))
        return errno == ENOENT ? 0 : NURK_ERROR_ERRNO;
    if (!buf || !*buf) {
        zolFree(buf);
        return NURK_ERROR_BADCONFIG;
    }
    nurkLoadConfigText(con, buf);
    zolFree(buf);
    return 0;
}

void nurkLoadConfigText(nurkContext con, const char *text) {
    // Only lines ended by a newline count.
    const char *start = text;
    for (const char *nl; (nl = strchr(start, '\n')) != nullptr; start = nl + 1)
        configLine(con, std::string(start, static_cast<size_t>(nl - start)));
}

// Also nonzero when the path cannot be examined, which lets a missing ~/.nurk go on to
// nurkLoadConfigFile, where ENOENT is no error. Otherwise it wants a regular file of the effective
// user without write permission for group or others.
int nurkFileIsSafe(const char *path) {
    struct stat st;
    if (!path || zolsysStat(path, &st) != 0)
        return 1;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// Reads the system files, then the directory, then ~/.nurk, and stops at the first error. Without
// an application name no line could match, so nothing is read.
int nurkLoadDefaultConfig(nurkContext con, int) {
    if (!con || !con->appName)
        return 0;
    int rc = nurkLoadConfigFile(con, "/@unixroot/etc/nurk");
    if (rc)
        return rc;
    // With "/@unixroot" mapped to "/" both names are one file.
    if (!sameFile("/@unixroot/etc/nurk", "/etc/nurk")) {
        rc = nurkLoadConfigFile(con, "/etc/nurk");
        if (rc)
            return rc;
    }
    struct stat st;
    if (zolsysStat("/etc/nurk.d", &st) == 0 && S_ISDIR(st.st_mode)) {
        glob_t g{};
        if (zolsysGlob("/etc/nurk.d/*", 0, nullptr, &g) == 0) {
            for (size_t i = 0; i < g.gl_pathc && rc == 0; i++) {
                const char *f = g.gl_pathv[i];
                if (strstr(f, ".zolnew") || strstr(f, ".zolsave"))
                    continue;
                struct stat fst;
                if (zolsysLstat(f, &fst) == 0 && !S_ISREG(fst.st_mode) && !S_ISLNK(fst.st_mode))
                    continue;
                // Definitions change what a program run as root does: only
                // files of this user that nobody else can write are read.
                if (!nurkFileIsSafe(f))
                    continue;
                rc = nurkLoadConfigFile(con, f);
            }
        }
        globfree(&g);
        if (rc)
            return rc;
    }
    const char *home = getenv("HOME");
    if (home) {
        std::string path = std::string(home) + "/.nurk";
        if (nurkFileIsSafe(path.c_str()))
            rc = nurkLoadConfigFile(con, path.c_str());
    }
    return rc;
}

// The caller frees the list with zolFree. A name without glob characters comes back as it is,
// existing or not; a pattern that matches nothing gives 0 and an empty list.
int nurkGlob(nurkContext, const char *pattern, int *acp, const char ***avp) {
    if (acp)
        *acp = 0;
    if (avp)
        *avp = nullptr;
    if (!pattern)
        return 0;
    if (pattern[0] == '@' && pattern[1] != '(')
        pattern++;
    if (!hasGlobChars(pattern)) {
        const char *one[] = {pattern, nullptr};
        return nurkCopyArgv(1, one, acp, avp) ? NURK_ERROR_ERRNO : 0;
    }
    glob_t g{};
    int rc = zolsysGlob(pattern, 0, nullptr, &g);
    if (rc == GLOB_NOMATCH) {
        globfree(&g);
        return 0;
    }
    if (rc != 0) {
        globfree(&g);
        return NURK_ERROR_ERRNO;
    }
    if (g.gl_pathc > 0 &&
        nurkCopyArgv(static_cast<int>(g.gl_pathc), g.gl_pathv, acp, avp) != 0) {
        globfree(&g);
        return NURK_ERROR_ERRNO;
    }
    globfree(&g);
    return 0;
}

int nurkLoadConfigList(nurkContext con, const char *paths) {
    if (!con || !paths)
        return 0;
    std::string all = paths;
    size_t start = 0;
    // "<=" lets a trailing colon end cleanly: for "a:" start becomes 2, the size, the element is
    // empty and the loop breaks.
    while (start <= all.size()) {
        size_t colon = all.find(':', start);
        std::string elem = all.substr(start, colon == std::string::npos ? std::string::npos
                                                                         : colon - start);
        if (!elem.empty()) {
            // Files of an element marked "@" are tested but not loaded; one that fails the test
            // ends the walk with NURK_ERROR_BADCONFIG.
            bool testOnly = elem[0] == '@' && (elem.size() < 2 || elem[1] != '(');
            int n = 0;
            const char **files = nullptr;
            int rc = nurkGlob(con, elem.c_str(), &n, &files);
            for (int i = 0; rc == 0 && i < n; i++) {
                if (testOnly)
                    rc = nurkFileIsSafe(files[i]) ? 0 : NURK_ERROR_BADCONFIG;
                else
                    rc = nurkLoadConfigFile(con, files[i]);
            }
            zolFree(files);
            if (rc)
                return rc;
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return 0;
}

nurkContext nurkQuickInit(int argc, const char **argv, const nurkOptionEntry *options,
                          const char *paths) {
    const char *name = (argc > 0 && argv && argv[0]) ? argv[0] : "";
    const char *slash = strrchr(name, '/');
    nurkContext con = nurkContextNew(slash ? slash + 1 : name, argc, argv, options, 0);
    // A context whose files did not load is freed at once, so the caller gets NULL instead of a
    // half-configured one.
    if (con && paths && nurkLoadConfigList(con, paths) != 0)
        return nurkContextFree(con);
    return con;
}

nurkContext nurkFini(nurkContext con) { return nurkContextFree(con); }
