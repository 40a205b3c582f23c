// The macro engine: defining many names (each new name is put in place in
// the sorted table), look-ups through typical path expansions, and a
// parametric call with its argument macros, and a macro file whose open
// group runs on to its end (each line is scanned once, not once per join).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolmem.h"

namespace {

void BM_DefineNames(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> defs;
    for (int i = 0; i < n; i++)
        defs.push_back("_name" + std::to_string((i * 7919) % n) + " value");
    for (auto _ : state) {
        for (auto &d : defs)
            zolDefineMacro(nullptr, d.c_str(), 0);
        zolFreeMacros(nullptr);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DefineNames)->Arg(100)->Arg(1000)->Arg(10000);

void BM_ExpandPath(benchmark::State &state) {
    for (int i = 0; i < 1000; i++)
        zolDefineMacro(nullptr, ("_filler" + std::to_string(i) + " x").c_str(), 0);
    zolDefineMacro(nullptr, "_topdir /@unixroot/usr/src/zol", 0);
    zolDefineMacro(nullptr, "_sourcedir %{_topdir}/SOURCES", 0);
    zolDefineMacro(nullptr, "_target_cpu i686", 0);
    for (auto _ : state) {
        char *s = zolExpand("%{_sourcedir}/%{?_target_cpu:%{_target_cpu}/}pkg-1.0.tar.gz", nullptr);
        benchmark::DoNotOptimize(s);
        zolFree(s);
    }
    zolFreeMacros(nullptr);
}
BENCHMARK(BM_ExpandPath);

void BM_ParametricCall(benchmark::State &state) {
    zolDefineMacro(nullptr, "_setup(a:bq) %{-a*} %{-q:quiet} %1 %2 %#", 0);
    for (auto _ : state) {
        char *s = zolExpand("%{_setup -q -a name one two}", nullptr);
        benchmark::DoNotOptimize(s);
        zolFree(s);
    }
    zolFreeMacros(nullptr);
}
BENCHMARK(BM_ParametricCall);

void BM_MacroFileOpenGroup(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    char path[] = "/tmp/macro-bench.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("mkstemp");
        return;
    }
    FILE *fp = fdopen(fd, "w");
    fputs("%_open %{\n", fp);
    for (int i = 0; i < n; i++)
        fputs("x\n", fp);
    fclose(fp);
    // The file's one line is refused as too long; the message is not timed.
    zollogSetCallback([](zollogRec *, void *) { return 0; }, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(zolLoadMacroFile(nullptr, path));
    zollogSetCallback(nullptr, nullptr);
    unlink(path);
    zolFreeMacros(nullptr);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MacroFileOpenGroup)->Arg(2000)->Arg(20000)->Arg(200000);

} // namespace

BENCHMARK_MAIN();
