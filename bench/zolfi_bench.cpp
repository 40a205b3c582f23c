// File-info set of a large package: the header's file list is read into a
// set (owner names cached, hard links counted per set) and every file's
// path, hard-link count and owner is printed. bench/zolfi_bench.sh runs it
// against awk doing the same counting on the same list.
//   zolfi_bench --list N   the list "path inode owner" for awk
//   zolfi_bench N          the same lines through a file-info set
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/header.h"
#include "lib/zolfi.h"

namespace {

constexpr int kFilesPerDir = 100;
constexpr int kOwners = 50;

struct List {
    std::vector<std::string> dirs, bases, owners;
    std::vector<uint32_t> dirIndexes, inodes;
};

List makeList(int n) {
    List l;
    for (int k = 0; k < n; k++) {
        if (k % kFilesPerDir == 0)
            l.dirs.push_back("/usr/share/pkg/d" + std::to_string(k / kFilesPerDir) + "/");
        l.dirIndexes.push_back((uint32_t)l.dirs.size() - 1);
        l.bases.push_back("f" + std::to_string(k));
        l.inodes.push_back((uint32_t)(k / 2 + 1)); // pairs of hard links
        l.owners.push_back("user" + std::to_string(k % kOwners));
    }
    return l;
}

std::vector<const char *> ptrs(const std::vector<std::string> &v) {
    std::vector<const char *> p;
    for (const std::string &s : v)
        p.push_back(s.c_str());
    return p;
}

} // namespace

int main(int argc, char **argv) {
    bool list = argc > 2 && strcmp(argv[1], "--list") == 0;
    int n = argc > 1 ? atoi(argv[argc - 1]) : 100000;
    List l = makeList(n);
    if (list) {
        for (int k = 0; k < n; k++)
            printf("%s%s %u %s\n", l.dirs[l.dirIndexes[(size_t)k]].c_str(), l.bases[(size_t)k].c_str(),
                   l.inodes[(size_t)k], l.owners[(size_t)k].c_str());
        return 0;
    }
    Header h = headerNew();
    std::vector<const char *> d = ptrs(l.dirs), b = ptrs(l.bases), o = ptrs(l.owners);
    std::vector<uint16_t> rdevs((size_t)n, 0);
    headerPutStringArray(h, ZOLTAG_DIRNAMES, d.data(), (uint32_t)d.size());
    headerPutStringArray(h, ZOLTAG_BASENAMES, b.data(), (uint32_t)n);
    headerPutUint32(h, ZOLTAG_DIRINDEXES, l.dirIndexes.data(), (uint32_t)n);
    headerPutUint32(h, ZOLTAG_FILEINODES, l.inodes.data(), (uint32_t)n);
    headerPutUint16(h, ZOLTAG_FILERDEVS, rdevs.data(), (uint32_t)n);
    headerPutStringArray(h, ZOLTAG_FILEUSERNAME, o.data(), (uint32_t)n);
    zolfi fi = zolfiNew(nullptr, h, ZOLTAG_BASENAMES, ZOLFI_NONE);
    if (!fi)
        return 1;
    for (zolfiInit(fi, 0); zolfiNext(fi) >= 0;)
        printf("%s %u %s\n", zolfiFN(fi), zolfiFNlink(fi), zolfiFUser(fi));
    zolfiFree(fi);
    headerFree(h);
    return 0;
}
