// Fingerprints through symbolic links that a transaction installs: a file
// below a directory that another package of the same transaction makes a
// link is fingerprinted through the link's target.
#include <string>
#include <vector>

#include "lib/fprint.h"
#include "lib/zolfi.h"
#include "lib/zolte.h"

namespace {

// Links followed for one file before it is taken as a loop.
constexpr int kMaxLinks = 50;

// Empty pieces are skipped: "a//b/" gives a and b, and a null subDir gives an empty list.
std::vector<std::string> components(const char *subDir) {
    std::vector<std::string> out;
    std::string s = subDir ? subDir : "";
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t slash = s.find('/', pos);
        if (slash == std::string::npos)
            slash = s.size();
        if (slash > pos)
            out.push_back(s.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string> &c, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; i++)
        out += (i > from ? "/" : "") + c[i];
    return out;
}

// The target of the first link among records, or "".
std::string linkTarget(const fpFileRecord *recs, int count) {
    for (int i = 0; i < count; i++) {
        zolfi fi = zolteFI(static_cast<zolte>(recs[i].te));
        const char *link = fi ? zolfiFLinkIndex(fi, recs[i].fileIndex) : nullptr;
        if (link && *link)
            return link;
    }
    return "";
}

} // namespace

// Tests the missing components from the top down against symlinks and, at the first link, rebuilds
// the path through its target, looks it up again and restarts, since the new path may cross
// further links. The fingerprint in the file-info set is overwritten on the way, and the final one
// is added to fphash.
void fpLookupSubdir(fpFileHash symlinks, fpFileHash fphash, fingerPrintCache cache, zolte te,
                    int fileIndex) {
    zolfi fi = zolteFI(te);
    fingerPrint *fp = fi ? zolfiFingerprint(fi, fileIndex) : nullptr;
    if (!fp)
        return;
    fpFileRecord rec{te, fileIndex};
    int links = 0;
    bool walking = fp->subDir != nullptr && fp->entry != nullptr;
    while (walking) {
        walking = false;
        std::vector<std::string> comps = components(fp->subDir);
        for (size_t j = 0; j < comps.size(); j++) {
            std::string passed = joined(comps, 0, j);
            // The link itself is looked up as a file: for subDir "a/b/c" and j = 1 the key has
            // subDir "a" and base name "b".
            fingerPrint probe{fp->entry, j ? passed.c_str() : nullptr, comps[j].c_str()};
            const fpFileRecord *recs = nullptr;
            int count = 0;
            if (!fpFileHashGetEntry(symlinks, &probe, &recs, &count, nullptr))
                continue;
            std::string target = linkTarget(recs, count);
            if (target.empty())
                continue;
            std::string path;
            // A relative target starts at the directory that holds the link: b under /usr/a
            // pointing to x turns /usr/a/b/c into /usr/a/x/c/.
            if (target[0] != '/') {
                path = std::string(fp->entry->dirName) + "/";
                if (j)
                    path += passed + "/";
            }
            path += target + "/";
            if (j + 1 < comps.size())
                path += joined(comps, j + 1, comps.size()) + "/";
            *fp = fpLookup(cache, path.c_str(), fp->baseName, 0);
            links++;
            // Once more than kMaxLinks links were followed the walk stops, and the fingerprint
            // reached by then is still recorded.
            walking = fp->subDir != nullptr && fp->entry != nullptr && links <= kMaxLinks;
            break;
        }
    }
    fpFileHashAddEntry(fphash, fp, rec);
}
