// Parsing generated specs of 20,000 and 40,000 lines (many subpackages, a
// long changelog, many dependency lines): the time should grow with the
// length, so the larger spec should take at most about twice as long.
// A peer reads the same text once: awk picking out the tag lines, so the
// figure says what the reader costs beyond one pass over the lines.
// Run by hand: build-*/bench/spec_bench [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/zollog.h"
#include "core/zolmacro.h"
#include "core/zolrc.h"
#include "spec/zolspec.h"

namespace {

int quiet(zollogRec *, void *) { return 0; }

// A spec of about `lines` lines: a quarter dependency lines of the main
// package, a quarter subpackages, a quarter changelog, a quarter files.
std::string generate(int lines) {
    std::string s = "Name: big\nVersion: 1.0\nRelease: 1\nSummary: Big\nLicense: GPL\n"
                    "Source0: big-1.0.tar.gz\n";
    int quarter = lines / 4;
    for (int i = 0; i < quarter; i++)
        s += "Requires: dep" + std::to_string(i) + " >= " + std::to_string(i % 7) + ".0\n";
    s += "%description\nThe big package.\n%prep\n%setup -q\n%build\nmake\n";
    // Subpackages: seven lines each.
    for (int i = 0; i < quarter / 7; i++) {
        std::string n = "sub" + std::to_string(i);
        s += "%package " + n + "\nSummary: Part " + std::to_string(i) + "\nRequires: big = 1.0\n"
             "Provides: cap" + std::to_string(i) + " = 1.0\n%description " + n + "\nPart.\n"
             "%files " + n + "\n";
    }
    s += "%files\n";
    for (int i = 0; i < quarter; i++)
        s += "/usr/share/big/file" + std::to_string(i) + "\n";
    s += "%changelog\n";
    // Entries of three lines, one day apart, newest first.
    int entries = quarter / 3;
    for (int i = 0; i < entries; i++) {
        static const char *const kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        int back = i; // days before 2030-12-28, kept simple: 28 days a month
        int year = 2030 - back / (12 * 28);
        int mon = 11 - (back / 28) % 12;
        int day = 28 - back % 28;
        s += "* Mon " + std::string(kMon[mon]) + " " + std::to_string(day) + " " +
             std::to_string(year) + " Dev <dev@example.com>\n- change " + std::to_string(i) +
             "\n\n";
    }
    return s;
}

double parseSeconds(const std::string &path, int reps) {
    double best = 1e9;
    for (int r = 0; r < reps; r++) {
        auto t0 = std::chrono::steady_clock::now();
        zolSpec spec = nullptr;
        if (zolParseSpec(path.c_str(), "/", nullptr, 0, 1, 1, &spec) != 0) {
            fprintf(stderr, "parse of %s failed\n", path.c_str());
            exit(1);
        }
        zolSpecFree(spec);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    int reps = argc > 1 ? atoi(argv[1]) : 5;
    std::string src = __FILE__;
    src = src.substr(0, src.rfind('/')) + "/..";
    static std::string macros = src + "/config/zol/macros";
    zolMacrofiles = macros.c_str();
    char root[] = "/tmp/spec-bench.XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("UNIXROOT", root, 1);
    zolReadConfigFiles((src + "/config/zol/zolrc").c_str(), "i386-pc-os2");
    zollogSetCallback(quiet, nullptr);

    double secs[2];
    std::string last;
    int sizes[2] = {20000, 40000};
    for (int i = 0; i < 2; i++) {
        std::string path = std::string(root) + "/big" + std::to_string(sizes[i]) + ".spec";
        std::string text = generate(sizes[i]);
        std::ofstream(path) << text;
        int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        secs[i] = parseSeconds(path, reps);
        last = path;
        printf("%6d lines (%zu bytes): %.1f ms\n", lines, text.size(), secs[i] * 1000);
    }
    printf("ratio 40000/20000: %.2f (target at most 2.5)\n", secs[1] / secs[0]);
    double peer = 1e9;
    std::string awk = "awk '/^[A-Za-z]+:/ { n++ } END { print n }' '" + last + "' >/dev/null";
    for (int r = 0; r < reps; r++) {
        auto t0 = std::chrono::steady_clock::now();
        if (system(awk.c_str()) != 0)
            break;
        auto t1 = std::chrono::steady_clock::now();
        peer = std::min(peer, std::chrono::duration<double>(t1 - t0).count());
    }
    printf("awk over the 40000 lines: %.1f ms; parse/awk %.2f\n", peer * 1000, secs[1] / peer);
    std::string cmd = std::string("rm -rf '") + root + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
