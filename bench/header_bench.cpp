// Loading and exporting a package-sized header (about 40 KiB, a few hundred
// entries) against copying the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/zolmem.h"
#include "lib/header.h"

namespace {

// A header shaped like a package's: scalar texts and numbers, a file list
// of 720 files as parallel arrays, a changelog, and extra tags to reach a
// few hundred entries; sealed as an immutable region.
std::string packageBlob() {
    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, "coreutils");
    headerPutString(h, ZOLTAG_VERSION, "9.1");
    headerPutString(h, ZOLTAG_RELEASE, "7.oc00");
    headerPutString(h, ZOLTAG_ARCH, "i686");
    headerPutString(h, ZOLTAG_OS, "os2");
    headerAddI18NString(h, ZOLTAG_SUMMARY, "The GNU core utilities", "C");
    headerAddI18NString(h, ZOLTAG_DESCRIPTION, "Basic file, shell and text manipulation utilities.", "C");
    headerAddI18NString(h, ZOLTAG_GROUP, "System Environment/Base", "C");
    uint32_t size = 15000000, btime = 1700000000;
    headerPutUint32(h, ZOLTAG_SIZE, &size, 1);
    headerPutUint32(h, ZOLTAG_BUILDTIME, &btime, 1);
    const int files = 720;
    std::vector<std::string> base, user;
    for (int i = 0; i < files; i++)
        base.push_back("file-" + std::to_string(i) + ".exe");
    // Each call adds one element to the array of its tag, so all arrays have to grow together in
    // this loop for position i to describe file i.
    for (int i = 0; i < files; i++) {
        const char *b = base[i].c_str();
        headerPutStringArray(h, ZOLTAG_BASENAMES, &b, 1);
        // The index has to stay below the number of directory names added further down. File 10
        // belongs to directory 2.
        uint32_t v = 1000 + i, di = i % 8;
        uint16_t mode = 0100755;
        headerPutUint32(h, ZOLTAG_FILESIZES, &v, 1);
        headerPutUint32(h, ZOLTAG_FILEMTIMES, &v, 1);
        headerPutUint32(h, ZOLTAG_DIRINDEXES, &di, 1);
        headerPutUint16(h, ZOLTAG_FILEMODES, &mode, 1);
        const char *root = "root";
        headerPutStringArray(h, ZOLTAG_FILEUSERNAME, &root, 1);
        headerPutStringArray(h, ZOLTAG_FILEGROUPNAME, &root, 1);
    }
    for (int d = 0; d < 8; d++) {
        std::string dir = "/@unixroot/usr/share/dir" + std::to_string(d) + "/";
        const char *p = dir.c_str();
        headerPutStringArray(h, ZOLTAG_DIRNAMES, &p, 1);
    }
    for (int c = 0; c < 80; c++) {
        std::string text = "- change number " + std::to_string(c) + ", with a line of text";
        const char *t = text.c_str(), *n = "Packager <packager@example.org>";
        uint32_t when = 1600000000 + c;
        headerPutStringArray(h, ZOLTAG_CHANGELOGTEXT, &t, 1);
        headerPutStringArray(h, ZOLTAG_CHANGELOGNAME, &n, 1);
        headerPutUint32(h, ZOLTAG_CHANGELOGTIME, &when, 1);
    }
    // Many small entries, as dependency-rich packages have.
    for (int t = 0; t < 280; t++) {
        // The entry only points at v or s, so both are declared in the same pass and outlive the
        // headerPut() call.
        zoltd_s td;
        zoltdReset(&td);
        uint32_t v = t;
        // Each pass uses a new tag, 20000 to 20279, so these become 280 separate entries and not
        // one long array.
        td.tag = 20000 + t;
        td.type = (t % 2) ? ZOLTYPE_INT32 : ZOLTYPE_STRING;
        td.count = 1;
        std::string s = "value " + std::to_string(t);
        // Has to follow the same odd and even choice as the type above: odd tags hold a number,
        // even ones a text.
        td.data = (t % 2) ? static_cast<void *>(&v) : static_cast<void *>(s.data());
        headerPut(h, &td, HEADERPUT_DEFAULT);
    }
    // Only the handle returned here is used afterwards, so h has to be assigned again.
    h = headerReload(h, ZOLTAG_HEADERIMMUTABLE);
    size_t len = 0;
    void *b = headerUnloadBlob(h, &len);
    // Copied with its length because the blob is binary and may contain zero bytes; the exported
    // buffer can then be freed.
    std::string blob(static_cast<char *>(b), len);
    zolFree(b);
    headerFree(h);
    return blob;
}

// Built on the first call and kept for the whole run, so all benchmarks work on identical bytes.
// Each of them asks for it before its loop, which keeps the building off the clock.
const std::string &blob() {
    static const std::string b = packageBlob();
    return b;
}

// Entries of the benchmark header, for the report.
double hdrEntriesOf(const std::string &b) {
    // The blob starts with its entry count as a big-endian 32-bit number. Bytes 0, 0, 1, 44 give
    // 300. The casts prevent a byte of 128 or more from being extended as a negative value.
    return (static_cast<unsigned char>(b[0]) << 24 | static_cast<unsigned char>(b[1]) << 16 |
            static_cast<unsigned char>(b[2]) << 8 | static_cast<unsigned char>(b[3]));
}

// A full round trip: the blob is loaded into a header and exported again, with both results freed
// in every iteration. Its counterpart is BM_MemcpyTwice.
void BM_LoadExport(benchmark::State &state) {
    const std::string &b = blob();
    for (auto _ : state) {
        Header h = headerCopyLoad(b.data(), b.size());
        size_t len = 0;
        void *out = headerUnloadBlob(h, &len);
        // Marks the result as used, so that the compiler cannot drop work whose outcome nobody
        // reads.
        benchmark::DoNotOptimize(out);
        zolFree(out);
        headerFree(h);
    }
    // Counts the blob once per iteration although it goes in and out. BM_MemcpyTwice counts the
    // same way, so the two rates can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.size());
    state.counters["entries"] = hdrEntriesOf(b);
}

// Loading alone, to be set against the single copy in BM_Memcpy. The difference from BM_LoadExport
// shows what the export costs.
void BM_Load(benchmark::State &state) {
    const std::string &b = blob();
    for (auto _ : state) {
        Header h = headerCopyLoad(b.data(), b.size());
        benchmark::DoNotOptimize(h);
        headerFree(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.size());
    state.counters["bytes"] = static_cast<double>(b.size());
    state.counters["entries"] = hdrEntriesOf(b);
}

// The same bytes copied: the floor that load and export are measured by.
void BM_MemcpyTwice(benchmark::State &state) {
    const std::string &b = blob();
    for (auto _ : state) {
        // Allocating and freeing stay inside the loop because loading and exporting also produce
        // new memory each time.
        void *copy = zolMalloc(b.size());
        memcpy(copy, b.data(), b.size());
        void *back = zolMalloc(b.size());
        memcpy(back, copy, b.size());
        benchmark::DoNotOptimize(back);
        zolFree(back);
        zolFree(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.size());
}

// One copy of the blob into new memory, the counterpart of BM_Load.
void BM_Memcpy(benchmark::State &state) {
    const std::string &b = blob();
    for (auto _ : state) {
        void *copy = zolMalloc(b.size());
        memcpy(copy, b.data(), b.size());
        benchmark::DoNotOptimize(copy);
        zolFree(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.size());
}

} // namespace

BENCHMARK(BM_Load);
BENCHMARK(BM_LoadExport);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_MemcpyTwice);
BENCHMARK_MAIN();
