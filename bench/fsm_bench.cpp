// Installing a payload with the file state machine against GNU cpio
// extracting the same archive, in one run: 5,000 and 20,000 small files
// in 100 directories (the per-file cost must not grow with the count),
// each into a fresh directory. Ends with the ratios of the mean times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/digest.h"
#include "core/zolio.h"
#include "core/zollog.h"
#include "core/zolmem.h"
#include "lib/fsm.h"
#include "lib/header.h"
#include "lib/zolfi.h"
#include "lib/zoltag.h"
#include "lib/zolte.h"
#include "lib/zolts.h"

namespace {

constexpr int kDirs = 100;
// The filler only; each file also carries its number, so file 0 has 1025 bytes and file 19999 has
// 1029.
constexpr size_t kFileSize = 1024;
// Set once in main() before anything else runs, as every path here is built from it.
std::string gBase;
// Mean seconds by file count, stored by RatioReporter and read by main() after the runs.
std::map<int, double> gFsmSecs, gCpioSecs;

std::string archivePath(int n) { return gBase + "/payload-" + std::to_string(n) + ".cpio"; }

// Ends the whole program when the command fails, so callers need no check of their own.
void sh(const std::string &cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

// The tree below src/@unixroot/opt/b, its archive, and its header.
Header makeTree(int n) {
    std::string src = gBase + "/src" + std::to_string(n);
    std::string top = src + "/@unixroot/opt/b";
    std::string content(kFileSize, 'x');
    std::vector<std::string> dirs, bases, digests;
    std::vector<uint32_t> dix, sizes, mtimes, flags;
    std::vector<uint16_t> modes, rdevs;
    std::vector<const char *> users;
    for (int d = 0; d < kDirs; d++) {
        std::string dir = top + "/d" + std::to_string(d);
        sh("mkdir -p '" + dir + "'");
        dirs.push_back("/@unixroot/opt/b/d" + std::to_string(d) + "/");
    }
    for (int i = 0; i < n; i++) {
        // Files go round the directories, so f250 lands in d50. The same number becomes the
        // directory index in the header.
        int d = i % kDirs;
        std::string base = "f" + std::to_string(i);
        // The number at the end makes each content, and so each digest, different.
        std::string data = content + std::to_string(i);
        FILE *fp = std::fopen((top + "/d" + std::to_string(d) + "/" + base).c_str(), "w");
        std::fwrite(data.data(), 1, data.size(), fp);
        std::fclose(fp);
        // Taken over the same bytes that were written, so that the header agrees with the archive.
        zolDigestCtx ctx = zolDigestInit(PGPHASHALGO_MD5, 0);
        zolDigestUpdate(ctx, data.data(), data.size());
        void *hex = nullptr;
        size_t len = 0;
        zolDigestFinal(ctx, &hex, &len, 1);
        digests.push_back(static_cast<char *>(hex));
        zolFree(hex);
        bases.push_back(base);
        dix.push_back(static_cast<uint32_t>(d));
        sizes.push_back(static_cast<uint32_t>(data.size()));
        mtimes.push_back(1600000000);
        flags.push_back(0);
        modes.push_back(S_IFREG | 0644);
        rdevs.push_back(0);
        users.push_back("root");
    }
    // Run from inside src so that the member names are relative. The archive holds regular files
    // only, so whoever extracts it has to create the directories. The source tree is then removed,
    // leaving just the archive.
    sh("cd '" + src + "' && find @unixroot/opt/b -mindepth 2 -type f | cpio --quiet -o -H newc > '" +
       archivePath(n) + "' && rm -rf '" + src + "'");

    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, "bench");
    headerPutString(h, ZOLTAG_VERSION, "1");
    headerPutString(h, ZOLTAG_RELEASE, "1");
    headerPutString(h, ZOLTAG_SOURCEZOL, "bench-1-1.src.zol");
    // The pointer array lives only for the call, while the strings belong to the caller's vector.
    auto put = [&](zolTagVal tag, const std::vector<std::string> &v) {
        std::vector<const char *> p;
        for (const auto &s : v)
            p.push_back(s.c_str());
        headerPutStringArray(h, tag, p.data(), static_cast<uint32_t>(p.size()));
    };
    uint32_t c = static_cast<uint32_t>(n);
    put(ZOLTAG_BASENAMES, bases);
    put(ZOLTAG_DIRNAMES, dirs);
    headerPutUint32(h, ZOLTAG_DIRINDEXES, dix.data(), c);
    headerPutUint16(h, ZOLTAG_FILEMODES, modes.data(), c);
    headerPutUint32(h, ZOLTAG_FILESIZES, sizes.data(), c);
    headerPutUint32(h, ZOLTAG_FILEMTIMES, mtimes.data(), c);
    headerPutUint16(h, ZOLTAG_FILERDEVS, rdevs.data(), c);
    headerPutUint32(h, ZOLTAG_FILEFLAGS, flags.data(), c);
    // One list serves for users and groups, as both are root for every file.
    headerPutStringArray(h, ZOLTAG_FILEUSERNAME, users.data(), c);
    headerPutStringArray(h, ZOLTAG_FILEGROUPNAME, users.data(), c);
    put(ZOLTAG_FILEDIGESTS, digests);
    uint64_t asize = 0;
    headerPutUint64(h, ZOLTAG_LONGARCHIVESIZE, &asize, 1);
    return h;
}

// Filled in main() before the benchmarks run; they look up their header by file count.
std::map<int, Header> gHeaders;

void BM_FileStateMachine(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::string root = gBase + "/root";
    // Makes /@unixroot in the header's paths refer to the directory that is emptied before each
    // iteration.
    setenv("UNIXROOT", root.c_str(), 1);
    for (auto _ : state) {
        state.PauseTiming();
        // Clearing the previous result is kept off the clock, so that each iteration installs into
        // an empty directory.
        sh("rm -rf '" + root + "' && mkdir '" + root + "'");
        state.ResumeTiming();
        // The transaction set, the element and the file actions are created on the clock, so the
        // figure covers the preparation of an install as well as the unpacking.
        zolts ts = zoltsCreate();
        zoltsSetTid(ts, 0x4b3c2a10);
        zolte te = zolteNew(ts, gHeaders[n], TR_ADDED, nullptr, nullptr);
        zolfi fi = zolteFI(te);
        zolfiBuildArchivePaths(fi, gHeaders[n]);
        for (int i = 0; i < n; i++)
            zolfsSetAction(zolteGetFileStates(te), static_cast<uint32_t>(i), FA_CREATE);
        FD_t cfd = Fopen(archivePath(n).c_str(), "r.ufdio");
        FSM_t fsm = zolfiFSM(fi);
        int rc = fsmSetup(fsm, FSM_PKGINSTALL, ts, te, fi, cfd, nullptr, nullptr);
        // Torn down whatever the set-up returned, and before the archive and the element it was
        // given are released. If both calls fail, the set-up error is the one reported.
        int trc = fsmTeardown(fsm);
        Fclose(cfd);
        zolteFree(te);
        zoltsFree(ts);
        if (rc || trc)
            state.SkipWithError(cpioStrerror(rc ? rc : trc));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_GnuCpio(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    std::string root = gBase + "/root";
    for (auto _ : state) {
        state.PauseTiming();
        sh("rm -rf '" + root + "' && mkdir '" + root + "'");
        state.ResumeTiming();
        // The clock includes starting the shell and cpio. The -d option is needed because the
        // archive has no directory entries, and -m restores the file times.
        sh("cd '" + root + "' && cpio --quiet -idmu < '" + archivePath(n) + "'");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Three fixed iterations keep the run short. Wall-clock time is used in both cases because cpio
// works in a child process, whose CPU time would not be counted here.
BENCHMARK(BM_FileStateMachine)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)
    ->Iterations(3)->UseRealTime();
BENCHMARK(BM_GnuCpio)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)
    ->Iterations(3)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Picks out the times for the final ratios, then hands the runs to the base class so that the
    // usual table still appears.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            std::string name = r.benchmark_name();
            // The count follows the first slash, and atoi stops at the next one:
            // BM_GnuCpio/5000/iterations:3 gives 5000.
            int n = std::atoi(name.substr(name.find('/') + 1).c_str());
            // The adjusted time comes in the benchmark's own unit, milliseconds here, hence the
            // division.
            double secs = r.GetAdjustedRealTime() / 1e3;
            if (name.rfind("BM_FileStateMachine", 0) == 0)
                gFsmSecs[n] = secs;
            else if (name.rfind("BM_GnuCpio", 0) == 0)
                gCpioSecs[n] = secs;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    char tmpl[] = "/tmp/zol-fsm-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    gBase = tmpl;
    // Done before makeTree(), which computes digests.
    zolInitCrypto();
    zollogSetMask(ZOLLOG_UPTO(ZOLLOG_ERR));
    for (int n : {5000, 20000})
        gHeaders[n] = makeTree(n);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (auto &[n, h] : gHeaders)
        headerFree(h);
    sh("rm -rf '" + gBase + "'");
    // A benchmark left out by a command-line filter has no entry; the look-up then yields 0 and
    // the line is skipped.
    for (int n : {5000, 20000})
        if (gCpioSecs[n] > 0)
            std::printf("%d files: file state machine / cpio -idmu: %.3f\n", n,
                        gFsmSecs[n] / gCpioSecs[n]);
    if (gFsmSecs[5000] > 0)
        std::printf("file state machine, 20000 / 5000 files: %.2f (4.00 is linear)\n",
                    gFsmSecs[20000] / gFsmSecs[5000]);
    zolFreeCrypto();
    benchmark::Shutdown();
    return 0;
}
