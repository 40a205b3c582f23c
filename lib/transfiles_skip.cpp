// The skip rules: files an install leaves out (wrong colour, net-shared
// paths, languages not installed, excluded configuration and
// documentation files, and directories that these leave empty), and the
// net-shared files an erase keeps.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "lib/transfiles.h"
#include "lib/zolts_internal.h"

namespace {

// The language list of a file separates its languages with this.
constexpr char kLangSeparator = '|';

// Some install language begins with some non-empty language of langs.
bool languageWanted(ARGV_t installLangs, std::string_view langs) {
    // For "de|fr", pos goes 0, 3, 6: the passes take "de" and "fr", and 6 exceeds the size of 5,
    // which ends the loop. A list with nothing but separators gives false.
    size_t pos = 0;
    while (pos <= langs.size()) {
        size_t end = langs.find(kLangSeparator, pos);
        if (end == std::string_view::npos)
            end = langs.size();
        std::string_view lang = langs.substr(pos, end - pos);
        // An empty item must be passed over, because a zero-length prefix would match every
        // install language. The install language is cut to the length of the file's: "de_DE"
        // accepts a file marked "de", but "de" does not accept one marked "de_DE".
        if (!lang.empty())
            for (ARGV_t l = installLangs; *l; l++)
                if (std::string_view(*l).substr(0, lang.size()) == lang)
                    return true;
        pos = end + 1;
    }
    return false;
}

// The key of a packaged directory in the exclusion index.
std::string dirKey(std::string_view dn, std::string_view bn) {
    std::string k;
    k.reserve(dn.size() + bn.size() + 1);
    // The NUL can't occur in either C string, so "/a/" with "bc" and "/a/b" with "c" keep
    // different keys.
    k.append(dn).push_back('\0');
    k.append(bn);
    return k;
}

// Marks the packaged directory entries of directories left empty by the
// skips: the directory "/a/b/" is listed as the file "b" of "/a/".
void excludeEmptiedDirectories(zolfi fi, zolfs fs, const std::vector<int> &count,
                               const std::vector<char> &emptied) {
    bool any = false;
    // Skips the cost of building the index when no directory was emptied.
    for (size_t dx = 0; dx < count.size(); dx++)
        any = any || (count[dx] == 0 && emptied[dx]);
    if (!any)
        return;

    // The first packaged directory of each path that is still installed.
    std::unordered_map<std::string, int> dirs;
    int fc = zolfiFC(fi);
    for (int i = 0; i < fc; i++) {
        if (zolFileActionIsSkip(zolfsGetAction(fs, static_cast<uint32_t>(i))))
            continue;
        if (zolfiWhatis(zolfiFModeIndex(fi, i)) != ZOLFILE_TYPE_DIR)
            continue;
        const char *dn = zolfiDNIndex(fi, zolfiDIIndex(fi, i));
        const char *bn = zolfiBNIndex(fi, i);
        if (dn && bn)
            dirs.emplace(dirKey(dn, bn), i);
    }

    for (size_t dx = 0; dx < count.size(); dx++) {
        // A zero count alone is not enough: a directory index that no file used also has one, and
        // only a skip sets emptied.
        if (count[dx] != 0 || !emptied[dx])
            continue;
        const char *dname = zolfiDNIndex(fi, static_cast<int>(dx));
        if (!dname)
            continue;
        std::string_view dn(dname);
        // The root "/" has no parent entry to look for, and the split below relies on the trailing
        // slash.
        if (dn.size() < 2 || dn.back() != '/')
            continue;
        std::string_view trimmed = dn.substr(0, dn.size() - 1);
        size_t slash = trimmed.rfind('/');
        if (slash == std::string_view::npos)
            continue;
        // "/a/b/" is trimmed to "/a/b" with its last slash at 2, which gives the key of "/a/" and
        // "b".
        auto it = dirs.find(dirKey(trimmed.substr(0, slash + 1), trimmed.substr(slash + 1)));
        if (it == dirs.end())
            continue;
        zolLog(ZOLLOG_DEBUG, "excluding directory %s\n", dname);
        // The parent's own count is not lowered here, so an exclusion does not spread further up
        // the tree.
        zolfsSetAction(fs, static_cast<uint32_t>(it->second), FA_SKIPNSTATE);
        dirs.erase(it);
    }
}

} // namespace

bool zolFileActionIsSkip(int action) {
    return action == FA_SKIP || action == FA_SKIPNSTATE || action == FA_SKIPNETSHARED ||
           action == FA_SKIPCOLOR;
}

char **matchNetsharedPath(zolts ts, zolfi fi) {
    if (!ts || !ts->netsharedPaths)
        return nullptr;
    // With a list present the result is non-null even without a match, so callers must test both
    // nsp and *nsp.
    char **nsp = ts->netsharedPaths;
    const char *dname = zolfiDN(fi);
    const char *bname = zolfiBN(fi);
    if (!dname || !bname) {
        while (*nsp)
            nsp++;
        return nsp;
    }
    std::string_view dn(dname), bn(bname);
    for (; *nsp; nsp++) {
        std::string_view e(*nsp);
        // Entry "/usr/share" covers the directory "/usr/share/doc/" because a "/" follows the
        // prefix, but not "/usr/share2/". Equal sizes cover an entry that is itself written with
        // the trailing slash.
        if (dn.size() >= e.size()) {
            // A path below the entry.
            if (dn.compare(0, e.size(), e) == 0 && (dn.size() == e.size() || dn[e.size()] == '/'))
                break;
            continue;
        }
        // The entry names the file itself (a directory or a file of dn),
        // perhaps with a trailing "/".
        if (e.size() < dn.size() + bn.size() || e.compare(0, dn.size(), dn) != 0)
            continue;
        // For directory "/usr/" and entry "/usr/share/", rest is "share/", which matches the file
        // "share". A slash before the last position means the entry lies deeper than this file,
        // and a file "sha" fails because "r" follows it.
        std::string_view rest = e.substr(dn.size());
        size_t slash = rest.find('/');
        if (slash != std::string_view::npos && slash != rest.size() - 1)
            continue;
        if (rest.compare(0, bn.size(), bn) != 0)
            continue;
        if (rest.size() == bn.size() || rest[bn.size()] == '/')
            break;
    }
    return nsp;
}

void skipInstallFiles(zolts ts, zolte te) {
    zolfi fi = zolteFI(te);
    zolfs fs = zolteGetFileStates(te);
    if (!ts || !fi || !fs)
        return;
    bool noConfigs = (ts->transFlags & ZOLTRANS_FLAG_NOCONFIGS) != 0;
    bool noDocs = (ts->transFlags & ZOLTRANS_FLAG_NODOCS) != 0 ||
                  zolExpandNumeric("%{_excludedocs}") != 0;
    uint32_t tscolor = ts->color;

    int dc = zolfiDC(fi);
    // Indexed by directory: count holds the files not skipped so far, and emptied records that at
    // least one was skipped.
    std::vector<int> count(dc > 0 ? static_cast<size_t>(dc) : 0, 0);
    std::vector<char> emptied(count.size(), 0);

    zolfiInit(fi, 0);
    int i;
    while ((i = zolfiNext(fi)) >= 0) {
        if (!zolfiDN(fi))
            continue;
        int dx = zolfiDX(fi);
        bool counted = dx >= 0 && static_cast<size_t>(dx) < count.size();
        // Every file is counted in first, and gone() takes it out again on a skip, so both skip
        // paths below share the same bookkeeping.
        if (counted)
            count[static_cast<size_t>(dx)]++;
        auto gone = [&]() {
            if (counted) {
                count[static_cast<size_t>(dx)]--;
                emptied[static_cast<size_t>(dx)] = 1;
            }
        };
        uint32_t ix = static_cast<uint32_t>(i);
        // A skip set earlier keeps its action, yet still counts towards emptying its directory.
        if (zolFileActionIsSkip(zolfsGetAction(fs, ix))) {
            gone();
            continue;
        }

        // FA_UNKNOWN stands for "no rule applied". The first matching rule decides, so a
        // net-shared documentation file gets FA_SKIPNETSHARED, not FA_SKIPNSTATE.
        int skip = FA_UNKNOWN;
        uint32_t fcolor = zolfiFColor(fi);
        const char *langs = zolfiFLangs(fi);
        zolfileAttrs flags = zolfiFFlags(fi);
        char **nsp = nullptr;
        // A zero colour on either side disables this rule. With a set colour of 2, a file of
        // colour 1 is skipped and one of colour 3 stays.
        if (tscolor && fcolor && !(tscolor & fcolor))
            skip = FA_SKIPCOLOR;
        else if ((nsp = matchNetsharedPath(ts, fi)) && *nsp)
            skip = FA_SKIPNETSHARED;
        else if (ts->installLangs && langs && *langs && !languageWanted(ts->installLangs, langs))
            skip = FA_SKIPNSTATE;
        else if (noConfigs && (flags & ZOLFILE_CONFIG))
            skip = FA_SKIPNSTATE;
        else if (noDocs && (flags & ZOLFILE_DOC))
            skip = FA_SKIPNSTATE;
        if (skip == FA_UNKNOWN)
            continue;
        zolfsSetAction(fs, ix, skip);
        gone();
    }
    // Must follow the loop, since a directory's count is final only once all files have been
    // visited.
    excludeEmptiedDirectories(fi, fs, count, emptied);
}

void skipEraseFiles(zolts ts, zolte te) {
    zolfi fi = zolteFI(te);
    zolfs fs = zolteGetFileStates(te);
    if (!ts || !fi || !fs || !ts->netsharedPaths)
        return;
    zolfiInit(fi, 0);
    int i;
    while ((i = zolfiNext(fi)) >= 0) {
        // The match reads the cursor's current file, so it depends on the iteration above.
        // handleOverlappedFiles later passes over the files marked here, which keeps them from
        // being set to erase.
        char **nsp = matchNetsharedPath(ts, fi);
        if (nsp && *nsp)
            zolfsSetAction(fs, static_cast<uint32_t>(i), FA_SKIPNETSHARED);
    }
}
