// Reading a 256 MiB (uncompressed) gzip file through the gzip layer, the
// way payloads are read, against zcat of the same file, in one run.
// The file is generated in /tmp at start and removed at the end; the run
// ends with the ratio of the two mean times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/zolio.h"

namespace {

constexpr size_t kSize = 256u << 20;
std::string gFile;
double gLayerSecs = 0, gZcatSecs = 0;

// Text-like data: compresses about as well as a typical payload.
void makeFile() {
    gFile = "/tmp/zol-gzio-bench-" + std::to_string(getpid()) + ".gz";
    FILE *gz = popen(("gzip -6 > '" + gFile + "'").c_str(), "w");
    std::vector<char> block(1 << 20);
    uint32_t x = 2463534242u;
    for (size_t done = 0; done < kSize; done += block.size()) {
        for (size_t i = 0; i < block.size(); i++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            block[i] = (x & 7) == 0 ? '\n' : static_cast<char>('a' + (x >> 8) % 20);
        }
        fwrite(block.data(), 1, block.size(), gz);
    }
    pclose(gz);
}

void BM_GzipLayer(benchmark::State &state) {
    std::vector<char> buf(65536);
    for (auto _ : state) {
        FD_t fd = Fopen(gFile.c_str(), "r.gzdio");
        size_t total = 0;
        ssize_t n;
        while ((n = Fread(buf.data(), 1, buf.size(), fd)) > 0)
            total += static_cast<size_t>(n);
        Fclose(fd);
        if (total != kSize)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Zcat(benchmark::State &state) {
    std::string cmd = "zcat '" + gFile + "' > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("zcat failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_GzipLayer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Zcat)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            double secs = r.GetAdjustedRealTime() / 1e3; // milliseconds
            if (r.benchmark_name().rfind("BM_GzipLayer", 0) == 0)
                gLayerSecs = secs;
            else if (r.benchmark_name().rfind("BM_Zcat", 0) == 0)
                gZcatSecs = secs;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    makeFile();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    unlink(gFile.c_str());
    if (gZcatSecs > 0)
        std::printf("gzip layer / zcat: %.3f\n", gLayerSecs / gZcatSecs);
    benchmark::Shutdown();
    return 0;
}
