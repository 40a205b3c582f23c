// The preparation of a transaction (skip rules, fingerprints, the
// comparison with installed packages, the overlap pass and the disk
// accounting) for N synthetic install elements of 20 files each, N =
// 2,000 and 4,000, over a database of 1,000 installed packages. Every
// package lists the shared directory /usr/share/doc and files with the
// common base names Makefile and __init__.py, the cases that a search per
// record or per base name would make quadratic. The larger set should take
// about twice as long. The peer is "sort | uniq -c" over the same paths.
// Run by hand, with the site configuration of the source tree:
//   ZOL_CONFIGDIR=config/zol build-*/bench/transfiles_bench
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/zollog.h"
#include "core/zolrc.h"
#include "lib/depends.h"
#include "lib/header.h"
#include "lib/transaction.h"
#include "lib/zoldb.h"
#include "lib/zolts.h"

namespace {

constexpr int kInstalled = 1000;
constexpr int kFiles = 20;
constexpr const char kDoc[] = "/@unixroot/usr/share/";

int quiet(zollogRec *, void *) { return 0; }

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A package of kFiles files: the shared directory entry, two common base
// names in its own directory and plain files.
Header package(const std::string &name, std::vector<std::string> *paths) {
    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, name.c_str());
    headerPutString(h, ZOLTAG_VERSION, "1");
    headerPutString(h, ZOLTAG_RELEASE, "1");
    headerPutString(h, ZOLTAG_ARCH, "i386");
    headerPutString(h, ZOLTAG_OS, "os2");
    std::string own = "/@unixroot/usr/lib/" + name + "/";
    std::vector<const char *> dirs = {kDoc, own.c_str()};
    std::vector<std::string> bases = {"doc", "Makefile", "__init__.py"};
    for (int i = 3; i < kFiles; i++)
        bases.push_back("f" + std::to_string(i));
    std::vector<const char *> bn;
    std::vector<uint32_t> di, modes, sizes, flags;
    for (size_t i = 0; i < bases.size(); i++) {
        bn.push_back(bases[i].c_str());
        di.push_back(i == 0 ? 0 : 1);
        modes.push_back(i == 0 ? 040755 : 0100644);
        sizes.push_back(i == 0 ? 4096 : 1000);
        flags.push_back(0);
        paths->push_back(std::string(dirs[di.back()]) + bases[i]);
    }
    std::vector<uint16_t> m16(modes.begin(), modes.end());
    uint32_t n = static_cast<uint32_t>(bn.size());
    headerPutStringArray(h, ZOLTAG_BASENAMES, bn.data(), n);
    headerPutStringArray(h, ZOLTAG_DIRNAMES, dirs.data(), 2);
    headerPutUint32(h, ZOLTAG_DIRINDEXES, di.data(), n);
    headerPutUint16(h, ZOLTAG_FILEMODES, m16.data(), n);
    headerPutUint32(h, ZOLTAG_FILESIZES, sizes.data(), n);
    headerPutUint32(h, ZOLTAG_FILEFLAGS, flags.data(), n);
    std::vector<char> states(n, 0);
    headerPutChar(h, ZOLTAG_FILESTATES, states.data(), n);
    return h;
}

// Seconds for the preparation of n new packages, and for the peer.
void measure(const std::string &root, int n, double *prep, double *peer) {
    std::vector<std::string> paths;
    zolts ts = zoltsCreate();
    zoltsSetRootDir(ts, "/@unixroot");
    for (int i = 0; i < n; i++) {
        Header h = package("new" + std::to_string(i), &paths);
        zoltsAddInstallElement(ts, h, nullptr, 0, nullptr);
        headerFree(h);
    }
    for (int i = 0; i < kInstalled; i++)
        package("old" + std::to_string(i), &paths);
    zoltsSetup(ts, 0);
    Clock::time_point t0 = Clock::now();
    zoltsPrepare(ts);
    *prep = since(t0);
    zoltsFree(ts);

    std::string list = root + "/paths";
    FILE *fp = std::fopen(list.c_str(), "w");
    for (const std::string &p : paths)
        std::fprintf(fp, "%s\n", p.c_str());
    std::fclose(fp);
    t0 = Clock::now();
    std::string cmd = "sort '" + list + "' | uniq -c > /dev/null";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "peer failed\n");
    *peer = since(t0);
}

} // namespace

int main() {
    char tmpl[] = "/tmp/zolfbench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string root = tmpl;
    setenv("UNIXROOT", root.c_str(), 1);
    zollogSetCallback(quiet, nullptr);
    if (zolReadConfigFiles(nullptr, nullptr) != 0)
        return 1;
    {
        zolts ts = zoltsCreate();
        zoltsSetRootDir(ts, "/@unixroot");
        if (zoltsOpenDB(ts, O_RDWR | O_CREAT) != 0)
            return 1;
        std::vector<std::string> ignored;
        for (int i = 0; i < kInstalled; i++) {
            Header h = package("old" + std::to_string(i), &ignored);
            zoldbAdd(zoltsGetDB(ts), 1, h, ts, nullptr);
            headerFree(h);
        }
        zoltsFree(ts);
    }
    double p1 = 0, q1 = 0, p2 = 0, q2 = 0;
    measure(root, 2000, &p1, &q1);
    measure(root, 4000, &p2, &q2);
    std::printf("prepare  2000 packages: %.3f s, peer %.3f s, ratio %.2f\n", p1, q1, p1 / q1);
    std::printf("prepare  4000 packages: %.3f s, peer %.3f s, ratio %.2f\n", p2, q2, p2 / q2);
    std::printf("growth 4000/2000: %.2f (linear: 2)\n", p2 / p1);
    std::string cmd = "rm -rf '" + root + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
