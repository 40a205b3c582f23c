// The dependency check and the ordering of N synthetic install elements
// with about 20 requirements each (all satisfiable: other added packages,
// installed libraries and files, built-in features; every 50th package
// closes a loop) over a database of 2,000 installed packages, for N =
// 5,000 and 10,000. The time should grow with N, so the larger set should
// take at most about 2.5 times as long. The peer is tsort(1) ordering the
// same relations between the added packages.
// Run by hand, with the site configuration of the source tree:
//   ZOL_CONFIGDIR=config/zol build-*/bench/depends_bench [repetitions]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/zollog.h"
#include "core/zolrc.h"
#include "lib/depends.h"
#include "lib/header.h"
#include "lib/zoldb.h"
#include "lib/zolps.h"
#include "lib/zolts.h"

namespace {

// Also the modulus for the names in requirementsOf(), which keeps every required library and file
// within the installed set.
constexpr int kInstalled = 2000;
// The total for each package, reached by filling up with installed libraries whatever the other
// kinds leave open.
constexpr int kRequires = 20;
constexpr int kLoopEvery = 50;
constexpr uint32_t kZollibLE = ZOLSENSE_ZOLLIB | ZOLSENSE_LESS | ZOLSENSE_EQUAL;

int quiet(zollogRec *, void *) { return 0; }

struct Dep {
    std::string name, evr;
    uint32_t flags;
};

// Writes the list as three parallel arrays under the tags n, v and f, where entry i of each
// belongs to the same dependency. An empty list writes no tags at all.
void putDeps(Header h, zolTagVal n, zolTagVal v, zolTagVal f, const std::vector<Dep> &deps) {
    if (deps.empty())
        return;
    std::vector<const char *> names, evrs;
    std::vector<uint32_t> flags;
    for (const Dep &d : deps) {
        names.push_back(d.name.c_str());
        evrs.push_back(d.evr.c_str());
        flags.push_back(d.flags);
    }
    uint32_t c = static_cast<uint32_t>(deps.size());
    headerPutStringArray(h, n, names.data(), c);
    headerPutStringArray(h, v, evrs.data(), c);
    headerPutUint32(h, f, flags.data(), c);
}

// Builds a package header that the caller has to free. file is a bare base name placed in
// /usr/lib/, or null for a package without files.
Header package(const std::string &name, const std::vector<Dep> &provides,
               const std::vector<Dep> &requires_, const char *file) {
    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, name.c_str());
    headerPutString(h, ZOLTAG_VERSION, "1.0");
    headerPutString(h, ZOLTAG_RELEASE, "1");
    headerPutString(h, ZOLTAG_ARCH, "i386");
    headerPutString(h, ZOLTAG_OS, "os2");
    std::string src = name + "-1.0-1.src.zol";
    headerPutString(h, ZOLTAG_SOURCEZOL, src.c_str());
    if (file) {
        const char *dn = "/usr/lib/";
        uint32_t di = 0;
        headerPutStringArray(h, ZOLTAG_DIRNAMES, &dn, 1);
        headerPutStringArray(h, ZOLTAG_BASENAMES, &file, 1);
        headerPutUint32(h, ZOLTAG_DIRINDEXES, &di, 1);
    }
    // Copied so that the package's own name can be added as a provide. Version 1.0-1 there is what
    // meets the "at least 1.0" requirements between added packages.
    std::vector<Dep> prov = provides;
    prov.push_back({name, "1.0-1", ZOLSENSE_EQUAL});
    putDeps(h, ZOLTAG_PROVIDENAME, ZOLTAG_PROVIDEVERSION, ZOLTAG_PROVIDEFLAGS, prov);
    putDeps(h, ZOLTAG_REQUIRENAME, ZOLTAG_REQUIREVERSION, ZOLTAG_REQUIREFLAGS, requires_);
    return h;
}

std::string added(int i) { return "pkg" + std::to_string(i); }

// The requirements of added package i of n.
std::vector<Dep> requirementsOf(int i, int n) {
    std::vector<Dep> r;
    // Up to eight requirements on the packages that follow. The last ones have fewer: with n =
    // 5000, package 4997 gets only 4998 and 4999.
    for (int k = 1; k <= 8; k++)
        if (i + k < n)
            r.push_back({added(i + k), "1.0", ZOLSENSE_GREATER | ZOLSENSE_EQUAL});
    // Package 49 requires package 0, which already leads to 49 through the forward requirements,
    // so every block of 50 contains a loop.
    if (i % kLoopEvery == kLoopEvery - 1)
        r.push_back({added(i - kLoopEvery + 1), "", 0});
    // Fills the list to 17 entries, leaving room for the three below. That is normally 9
    // libraries, 8 when the loop entry is present, and more near the end of the set. The steps of
    // 13 keep the names within one package distinct: package 1 starts with libinst7.so and
    // libinst20.so.
    for (int k = 0; static_cast<int>(r.size()) < kRequires - 3; k++)
        r.push_back({"libinst" + std::to_string((i * 7 + k * 13) % kInstalled) + ".so", "", 0});
    r.push_back({"/usr/lib/inst" + std::to_string(i % kInstalled), "", 0});
    r.push_back({"zollib(PayloadIsBzip2)", "3.0.5-1", kZollibLE});
    // A requirement by path on the file of the next package. The last package wraps round to
    // package 0, so the path always exists in the set.
    r.push_back({"/usr/lib/" + added((i + 1) % n) + ".so", "", 0});
    return r;
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Result {
    double add, check, order;
    int problems;
};

// Runs one complete transaction of n elements. The database is opened read-only, so every
// repetition meets the same installed packages.
Result runOnce(const std::string &root, int n) {
    zolts ts = zoltsCreate();
    zoltsSetRootDir(ts, root.c_str());
    zoltsSetVSFlags(ts, ZOLVSF_NODIGESTS | ZOLVSF_NOSIGNATURES);
    zoltsOpenDB(ts, O_RDONLY);
    std::vector<Header> hs;
    for (int i = 0; i < n; i++) {
        std::string file = added(i) + ".so";
        hs.push_back(package(added(i), {}, requirementsOf(i, n), file.c_str()));
    }
    // The headers are ready by now. Adding is timed on its own, and main() leaves it out of the
    // total it compares.
    auto t0 = std::chrono::steady_clock::now();
    for (Header h : hs)
        zoltsAddInstallElement(ts, h, nullptr, ZOLTS_ADD_INSTALL, nullptr);
    Result r{};
    r.add = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    zoltsCheck(ts);
    r.check = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    zoltsOrder(ts);
    r.order = seconds(t0);
    zolps ps = zoltsProblems(ts);
    r.problems = zolpsNumProblems(ps);
    zolpsFree(ps);
    for (Header h : hs)
        headerFree(h);
    zoltsFree(ts);
    return r;
}

// tsort(1) on the same relations between added packages.
double tsortSeconds(const std::string &dir, int n) {
    std::string path = dir + "/pairs-" + std::to_string(n);
    FILE *f = fopen(path.c_str(), "w");
    // tsort reads "A B" as A before B, so the required package is written first. Only names that
    // begin with "pkg" count, which leaves out libraries, features and paths such as
    // /usr/lib/pkg1.so. Writing the pairs happens before the clock starts.
    for (int i = 0; i < n; i++)
        for (const Dep &d : requirementsOf(i, n))
            if (d.name.rfind("pkg", 0) == 0)
                fprintf(f, "%s %s\n", d.name.c_str(), added(i).c_str());
    fclose(f);
    auto t0 = std::chrono::steady_clock::now();
    // tsort reports the loops and then exits with 1.
    std::string cmd = "tsort '" + path + "' > /dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    // Any failure other than the loop report gives -1, and main() then prints no comparison.
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) > 1)
        return -1;
    return seconds(t0);
}

} // namespace

int main(int argc, char **argv) {
    // An argument that is not a number reads as 0 and is raised to one repetition, so best always
    // gets a real value.
    int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    char tmpl[] = "/tmp/depends-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string dir = tmpl;
    // Set before the configuration is read and before any path with /@unixroot is used, so that
    // the database lands in the temporary directory.
    setenv("UNIXROOT", dir.c_str(), 1);
    if (zolReadConfigFiles(nullptr, nullptr) != 0)
        return 1;
    zollogSetCallback(quiet, nullptr);

    // The installed packages are written through a transaction set of their own, which is freed
    // before runOnce() opens the database again.
    zolts ts = zoltsCreate();
    zoltsSetRootDir(ts, "/@unixroot");
    zoltsOpenDB(ts, O_RDWR | O_CREAT);
    for (int i = 0; i < kInstalled; i++) {
        std::string file = "inst" + std::to_string(i);
        // Package i provides libinst<i>.so and owns /usr/lib/inst<i>, the two names that
        // requirementsOf() builds for installed packages.
        Header h = package("inst" + std::to_string(i), {{"libinst" + std::to_string(i) + ".so", "", 0}},
                           {}, file.c_str());
        zoldbAdd(zoltsGetDB(ts), 1, h, nullptr, nullptr);
        headerFree(h);
    }
    zoltsFree(ts);

    // Starts above any likely time so that the first repetition replaces it. The fastest run is
    // kept because disturbance from outside only adds time.
    double best[2] = {1e9, 1e9};
    const int sizes[2] = {5000, 10000};
    for (int s = 0; s < 2; s++) {
        for (int rep = 0; rep < reps; rep++) {
            Result r = runOnce("/@unixroot", sizes[s]);
            double total = r.check + r.order;
            printf("%6d elements: add %.3f s, check %.3f s, order %.3f s, check+order %.3f s, "
                   "%d problems\n",
                   sizes[s], r.add, r.check, r.order, total, r.problems);
            best[s] = std::min(best[s], total);
        }
    }
    // Takes the real directory, not /@unixroot, because the shell and tsort open the path
    // themselves.
    double peer = tsortSeconds(dir, sizes[0]);
    printf("best check+order: 5000 %.3f s, 10000 %.3f s, ratio %.2f (target <= 2.5)\n", best[0],
           best[1], best[1] / best[0]);
    if (peer > 0)
        printf("tsort of the 5000-element relations: %.3f s; check+order / tsort = %.1f\n", peer,
               best[0] / peer);
    std::string cmd = "rm -rf '" + dir + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
