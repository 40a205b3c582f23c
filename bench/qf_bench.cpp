// Query-format expansion of a package header with 2000 files: the default
// query line, a file list, and a list that names each file's tags several
// times (the value cache fetches each tag once per expansion).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/zolmem.h"
#include "lib/hdrformat.h"
#include "lib/header.h"

namespace {

// Builds synthetic package headers in memory and times headerFormat expanding query formats over
// them. Each benchmark hands its format to one of two drivers, which builds its header before the
// timed loop and releases it afterwards, so only expansion and the handling of its result are
// measured. The benchmarks share no header, so they can run in any order or alone.
Header bigHeader() {
    Header h = headerNew();
    headerPutString(h, ZOLTAG_NAME, "bigpackage");
    headerPutString(h, ZOLTAG_VERSION, "1.2.3");
    headerPutString(h, ZOLTAG_RELEASE, "4");
    headerPutString(h, ZOLTAG_ARCH, "i386");
    headerPutString(h, ZOLTAG_SOURCEZOL, "bigpackage-1.2.3-4.src.zol");
    const int files = 2000, dirs = 50;
    std::vector<std::string> baseText, dirText;
    // All texts are built before any c_str() is taken below, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (int i = 0; i < files; i++)
        baseText.push_back("file-" + std::to_string(i) + ".txt");
    for (int i = 0; i < dirs; i++)
        dirText.push_back("/usr/share/bigpackage/dir" + std::to_string(i) + "/");
    std::vector<const char *> bases, dirNames;
    std::vector<uint32_t> indexes, sizes;
    std::vector<uint16_t> modes;
    for (int i = 0; i < files; i++) {
        bases.push_back(baseText[i].c_str());
        // Files go round the directories, 40 in each, so neighbours in the list never share one.
        // File 51 gets index 1 and size 1887, and its path is
        // /usr/share/bigpackage/dir1/file-51.txt.
        indexes.push_back((uint32_t)(i % dirs));
        sizes.push_back((uint32_t)(i * 37));
        modes.push_back(0100644);
    }
    for (auto &d : dirText)
        dirNames.push_back(d.c_str());
    headerPutStringArray(h, ZOLTAG_BASENAMES, bases.data(), files);
    headerPutStringArray(h, ZOLTAG_DIRNAMES, dirNames.data(), dirs);
    headerPutUint32(h, ZOLTAG_DIRINDEXES, indexes.data(), files);
    headerPutUint32(h, ZOLTAG_FILESIZES, sizes.data(), files);
    headerPutUint16(h, ZOLTAG_FILEMODES, modes.data(), files);
    return h;
}

void expand(benchmark::State &state, const char *fmt) {
    Header h = bigHeader();
    size_t bytes = 0;
    for (auto _ : state) {
        const char *err = nullptr;
        char *out = headerFormat(h, fmt, &err);
        // A null result counts as zero bytes. The strlen and the free below fall inside the timed
        // loop, so their cost is part of the figure.
        bytes += out ? strlen(out) : 0;
        benchmark::DoNotOptimize(out);
        zolFree(out);
    }
    // The sum covers all iterations, which is what the library expects when it derives a
    // bytes-per-second rate.
    state.SetBytesProcessed((int64_t)bytes);
    headerFree(h);
}

// A crafted package: 20000 triggers of one script each, and an entry of
// 20000 strings under a tag number of no known tag. Trigger descriptions and
// the all-tags listing must stay linear in the counts.
Header crowdedHeader() {
    Header h = headerNew();
    const uint32_t n = 20000;
    std::vector<const char *> names(n, "trigger"), versions(n, "1.0"), scripts(n, "script"), empty(n, "");
    std::vector<uint32_t> index(n), flags(n, 0x1000c);
    // Entry i names script i, so no two triggers share a script.
    for (uint32_t i = 0; i < n; i++)
        index[i] = i;
    headerPutString(h, ZOLTAG_NAME, "crowded");
    headerPutStringArray(h, ZOLTAG_TRIGGERNAME, names.data(), n);
    headerPutStringArray(h, ZOLTAG_TRIGGERVERSION, versions.data(), n);
    headerPutUint32(h, ZOLTAG_TRIGGERFLAGS, flags.data(), n);
    headerPutUint32(h, ZOLTAG_TRIGGERINDEX, index.data(), n);
    headerPutStringArray(h, ZOLTAG_TRIGGERSCRIPTS, scripts.data(), n);
    zoltd_s td;
    // The reset comes first because it would wipe the fields set below. The data pointer borrows
    // the vector's buffer, so the put must happen while that vector lives.
    zoltdReset(&td);
    td.tag = 6000;
    td.type = ZOLTYPE_STRING_ARRAY;
    td.count = n;
    td.data = empty.data();
    headerPut(h, &td, HEADERPUT_DEFAULT);
    return h;
}

void expandCrowded(benchmark::State &state, const char *fmt) {
    Header h = crowdedHeader();
    for (auto _ : state) {
        const char *err = nullptr;
        char *out = headerFormat(h, fmt, &err);
        benchmark::DoNotOptimize(out);
        zolFree(out);
    }
    headerFree(h);
}

// The doubled backslash passes the two characters \n to the formatter, which turns them into a
// newline itself.
void BM_TriggerConditions(benchmark::State &s) { expandCrowded(s, "[%{TRIGGERCONDS} %{TRIGGERTYPE}\\n]"); }
void BM_AllTagsXml(benchmark::State &s) { expandCrowded(s, "[%{*:xml}\\n]"); }

void BM_QueryLine(benchmark::State &s) { expand(s, "%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}\\n"); }
void BM_FileList(benchmark::State &s) { expand(s, "[%{FILENAMES}\\n]"); }
void BM_FileListing(benchmark::State &s) {
    // The = before NAME repeats the single package name on every row of the file array.
    expand(s, "[%{FILEMODES:perms} %10{FILESIZES} %{FILENAMES} %{=NAME} %{FILENAMES:shescape}\\n]");
}

BENCHMARK(BM_QueryLine);
BENCHMARK(BM_FileList);
BENCHMARK(BM_FileListing);
BENCHMARK(BM_TriggerConditions);
BENCHMARK(BM_AllTagsXml);

} // namespace

// Stays outside the unnamed namespace because it defines main, which needs external linkage.
BENCHMARK_MAIN();
