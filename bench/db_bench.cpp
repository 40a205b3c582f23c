// The package database at scale: adding synthetic headers of about 100
// files each, walking all of them, and looking up file owners; the add
// time of twice as many headers shows how it grows. The library's own
// dump tool reading the package index is the peer of the walk.
//
//   build-test/bench/db_bench [headers [nofsync]]
// headers defaults to 5000 (then twice that); "nofsync" makes the library's
// flushes no-ops, which leaves the work of the program itself.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/zolmacro.h"
#include "core/zolmem.h"
#include "lib/header.h"
#include "lib/zoldb.h"

namespace {

// Split by synthetic() into 95 files under the package's own share directory and 5 under /usr/bin.
// The look-up paths in run() rely on that split.
constexpr int kFiles = 100;
constexpr int kLookups = 10000;
// Kept far below kLookups because README is a base name that every package has, so one such
// look-up has many more candidates to sort out.
constexpr int kSharedLookups = 20;
constexpr const char kEmptyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Builds the header of package n. The caller owns the result and has to free it, which run() does
// once the adds are timed.
Header synthetic(int n) {
    Header h = headerNew();
    std::string name = "pkg" + std::to_string(n);
    headerPutString(h, ZOLTAG_NAME, name.c_str());
    headerPutString(h, ZOLTAG_VERSION, "1.0");
    headerPutString(h, ZOLTAG_RELEASE, "1");
    headerPutString(h, ZOLTAG_ARCH, "x86_64");
    headerAddI18NString(h, ZOLTAG_GROUP, "Applications/Bench", "C");
    uint32_t btime = 1700000000;
    headerPutUint32(h, ZOLTAG_BUILDTIME, &btime, 1);
    // These strings have to stay alive until the array is put, since dirs holds only pointers into
    // them.
    std::string d0 = "/usr/share/" + name + "/", d1 = "/usr/bin/";
    const char *dirs[] = {d0.c_str(), d1.c_str()};
    headerPutStringArray(h, ZOLTAG_DIRNAMES, dirs, 2);
    std::vector<std::string> bases, digests;
    std::vector<uint32_t> idx;
    for (int k = 0; k < kFiles; k++) {
        // Every package has a README and files without content.
        bases.push_back(k == 0 ? "README" : name + "-file" + std::to_string(k));
        // Files 0 to 94 point at directory 0, the package's own, and files 95 to 99 at directory
        // 1, /usr/bin.
        idx.push_back(k < kFiles - 5 ? 0 : 1);
        // Every tenth file shares one digest; the others get a distinct text filled up with 'a' to
        // 32 characters. For n = 12 and k = 3 that is 12003 followed by 27 letters. Since k stays
        // below 1000, no two packages produce the same number.
        digests.push_back(k % 10 == 0 ? kEmptyDigest : std::to_string(n * 1000 + k) + std::string(32 - std::to_string(n * 1000 + k).size(), 'a'));
    }
    // Pointers are taken only now that both string vectors are complete: a growing vector moves
    // its strings, and the text of a short string can move with it.
    std::vector<const char *> bp, dp;
    for (int k = 0; k < kFiles; k++) {
        bp.push_back(bases[k].c_str());
        dp.push_back(digests[k].c_str());
    }
    headerPutStringArray(h, ZOLTAG_BASENAMES, bp.data(), kFiles);
    headerPutUint32(h, ZOLTAG_DIRINDEXES, idx.data(), kFiles);
    headerPutStringArray(h, ZOLTAG_FILEDIGESTS, dp.data(), kFiles);
    const char *req[] = {"libc.so.6", "/bin/sh"};
    uint32_t rflags[] = {0, 0};
    headerPutStringArray(h, ZOLTAG_REQUIRENAME, req, 2);
    headerPutUint32(h, ZOLTAG_REQUIREFLAGS, rflags, 2);
    const char *prov[] = {name.c_str()};
    headerPutStringArray(h, ZOLTAG_PROVIDENAME, prov, 1);
    return h;
}

struct Figures {
    double add = 0, walk = 0, lookups = 0, shared = 0, dump = 0;
    int walked = 0, found = 0;
};

// Measures one database of count packages in a fresh temporary root. The phases depend on each
// other: the adds fill what the walk and the look-ups read, and the dump reads the files after the
// close. A failed set-up or add ends the program, since the later figures would mean nothing.
Figures run(int count) {
    char tmpl[] = "/tmp/zoldb-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        std::exit(1);
    std::string root = tmpl;
    Figures f;
    zoldb db = nullptr;
    if (zoldbOpen(root.c_str(), &db, O_RDWR | O_CREAT, 0644) != 0)
        std::exit(1);
    // All headers are built before the clock starts, so the add time covers zoldbAdd alone.
    std::vector<Header> headers;
    for (int i = 0; i < count; i++)
        headers.push_back(synthetic(i));
    auto t = Clock::now();
    for (Header h : headers)
        if (zoldbAdd(db, 0, h, nullptr, nullptr) != 0)
            std::exit(1);
    f.add = since(t);
    for (Header h : headers)
        headerFree(h);

    t = Clock::now();
    zoldbMatchIterator mi = zoldbInitIterator(db, ZOLDBI_PACKAGES, nullptr, 0);
    while (zoldbNextIterator(mi))
        f.walked++;
    zoldbFreeIterator(mi);
    f.walk = since(t);

    t = Clock::now();
    for (int i = 0; i < kLookups; i++) {
        // Multiplying by a prime scatters the look-ups instead of visiting packages in the order
        // they were added. With 5000 packages, i = 1 gives 2919 and i = 2 gives 838.
        int n = (i * 7919) % count;
        // The file number runs from 1 to 94, which are exactly the files other than README in the
        // share directory, so each path names a file that was added.
        std::string path = "/usr/share/pkg" + std::to_string(n) + "/pkg" + std::to_string(n) + "-file" +
                           std::to_string(1 + i % (kFiles - 6));
        mi = zoldbInitIterator(db, ZOLTAG_BASENAMES, path.c_str(), 0);
        while (zoldbNextIterator(mi))
            f.found++;
        zoldbFreeIterator(mi);
    }
    f.lookups = since(t);

    t = Clock::now();
    for (int i = 0; i < kSharedLookups; i++) {
        // Only the directory part tells these paths apart. The package numbers 0 to 19 exist only
        // if at least 20 headers were added.
        std::string path = "/usr/share/pkg" + std::to_string(i) + "/README";
        mi = zoldbInitIterator(db, ZOLTAG_BASENAMES, path.c_str(), 0);
        while (zoldbNextIterator(mi))
            ;
        zoldbFreeIterator(mi);
    }
    // Stored as the mean of one look-up, unlike lookups, which holds the total for all kLookups.
    f.shared = since(t) / kSharedLookups;
    // Closed before the dump tool, a separate process, opens the same file.
    zoldbClose(db);

    t = Clock::now();
    // The path below root repeats the _dbpath macro set in main(), so the two have to change
    // together. The time measured includes starting the shell and the tool.
    std::string cmd = "db5.3_dump '" + root + "/var/lib/zol/Packages' > /dev/null";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "db5.3_dump failed\n");
    f.dump = since(t);
    (void)std::system(("rm -rf '" + root + "'").c_str());
    return f;
}

} // namespace

int main(int argc, char **argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    bool nofsync = argc > 2 && std::string(argv[2]) == "nofsync";
    // The macros configure the database, so they have to be defined before run() opens one.
    addMacro(nullptr, "_dbpath", nullptr, "/var/lib/zol", -1);
    addMacro(nullptr, "_dbapi", nullptr, "3", -1);
    std::string config = "hash:mpool:cdb:mp_mmapsize=8Mb:cachesize=512Kb:pagesize=512:perms=0644";
    if (nofsync)
        config += ":nofsync";
    addMacro(nullptr, "_dbi_config", nullptr, config.c_str(), -1);
    Figures a = run(count);
    Figures b = run(2 * count);
    for (auto [n, f] : {std::pair{count, a}, std::pair{2 * count, b}}) {
        std::printf("%6d headers x %d files: add %.2f s (%.2f ms each), walk %.3f s (%d), "
                    "dump peer %.3f s (walk/dump %.2f), %d owner look-ups %.3f s (%d found), "
                    "shared README look-up %.1f ms\n",
                    n, kFiles, f.add, 1000 * f.add / n, f.walk, f.walked, f.dump, f.walk / f.dump,
                    kLookups, f.lookups, f.found, 1000 * f.shared);
    }
    // Twice the headers should take about twice the time, so a value near 2 means the cost of one
    // add does not grow with the database.
    std::printf("add time %d/%d headers: %.2f\n", 2 * count, count, b.add / a.add);
    return 0;
}
