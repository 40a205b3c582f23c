// Expansion of argument patterns.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <string>

#include "core/argv.h"
#include "core/zolargsplit.h"
#include "core/zolfileutil.h"
#include "core/zolmem.h"
#include "core/zolurl.h"
#include "platform/zolsys.h"

namespace {

// An opening bracket counts even when no closing one follows; glob then decides what it means.
bool hasGlobChars(const char *s) {
    for (; *s; s++)
        if (*s == '*' || *s == '?' || *s == '[')
            return true;
    return false;
}

// Collation and character classes are "C" while matching.
class CLocale {
  public:
    // The current names are saved as copies, because a later setlocale may overwrite the text it
    // returned. The locale belongs to the whole process, so the object should live no longer than
    // the matching.
    CLocale() {
        save(LC_COLLATE, collate_);
        save(LC_CTYPE, ctype_);
        std::setlocale(LC_COLLATE, "C");
        std::setlocale(LC_CTYPE, "C");
    }
    ~CLocale() {
        std::setlocale(LC_COLLATE, collate_.c_str());
        std::setlocale(LC_CTYPE, ctype_.c_str());
    }

  private:
    static void save(int cat, std::string &to) {
        const char *cur = std::setlocale(cat, nullptr);
        to = cur ? cur : "C";
    }
    std::string collate_, ctype_;
};

// glob sees the host's paths; hand the matches back in the system's own
// "/@unixroot" form when the pattern was written that way.
std::string systemForm(const std::string &pattern, const char *match) {
    std::string m = match;
    if (pattern.compare(0, std::strlen(ZOLSYS_UNIXROOT), ZOLSYS_UNIXROOT) != 0)
        return m;
    std::string host = zolsysUnixRoot();
    if (host.empty())
        return std::string(ZOLSYS_UNIXROOT) + m;
    // With the host root "/opt/r", "/opt/r/etc/a" becomes "/@unixroot/etc/a". The test of the next
    // character keeps "/opt/r2/a" from being taken for a path below that root.
    if (m.compare(0, host.size(), host) == 0 && (m.size() == host.size() || m[host.size()] == '/'))
        return std::string(ZOLSYS_UNIXROOT) + m.substr(host.size());
    return m;
}

} // namespace

// Splits the text first and then handles word by word, so a quoted pattern is globbed too. The
// first glob failure ends the call: the words gathered so far are freed and the outputs stay
// unset. NULL or blank patterns return NURK_ERROR_NOARG from the splitter.
int zolGlob(const char *patterns, int *argcPtr, char ***argvPtr) {
    const char *home = std::getenv("HOME");
    int gflags = (home && *home) ? GLOB_TILDE : 0;

    std::string copy = patterns ? patterns : "";
    // The splitter would take the backslashes of "C:\dir\*" as escapes and drop them. The test
    // looks at the start of the list, but the change covers its whole text.
    if (copy.size() >= 3 && copy[1] == ':' && copy[2] == '\\')
        for (char &c : copy)
            if (c == '\\')
                c = '/';

    int ac = 0;
    const char **av = nullptr;
    int rc = nurkSplitArgString(copy.c_str(), &ac, &av);
    if (rc)
        return rc;

    ARGV_t out = nullptr;
    {
        CLocale cLocale;
        for (int i = 0; i < ac && rc == 0; i++) {
            const char *word = av[i];
            const char *local = nullptr;
            urltype ut = urlPath(word, &local);
            bool pathLike = ut == URL_IS_UNKNOWN || ut == URL_IS_PATH;
            if (!pathLike || !(hasGlobChars(local) || std::strchr(local, '~'))) {
                argvAdd(&out, word);
                continue;
            }
            std::string prefix(word, static_cast<size_t>(local - word));
            glob_t gl;
            std::memset(&gl, 0, sizeof gl);
            rc = zolsysGlob(local, gflags, nullptr, &gl);
            if (rc == 0) {
                for (size_t j = 0; j < gl.gl_pathc; j++)
                    argvAdd(&out, (prefix + systemForm(local, gl.gl_pathv[j])).c_str());
            }
            globfree(&gl);
        }
    }
    zolFree(av);
    int count = argvCount(out);
    if (rc == 0 && count == 0)
        rc = 1;
    // The caller now owns the list; clearing out keeps argvFree below from releasing it. Without
    // argvPtr the list is freed and just the count is reported.
    if (rc == 0 && argvPtr) {
        *argvPtr = out;
        out = nullptr;
    }
    if (rc == 0 && argcPtr)
        *argcPtr = count;
    argvFree(out);
    return rc;
}
