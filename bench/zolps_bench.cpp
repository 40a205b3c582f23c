// zolps_bench N: builds a problem set of 2*N problems in which each of N
// distinct problems (requirements of N packages) appears twice, and prints
// it the way the install driver does, each distinct problem once.
// zolps_bench --lines N writes the same 2*N messages one per line without
// suppressing anything, as input for the peer. Timed by
// bench/zolps_bench.sh against awk's order-keeping duplicate filter.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/zolmem.h"
#include "lib/zolps.h"

namespace {

std::string pkg(long i) { return "package" + std::to_string(i) + "-1.0-1.i386"; }
std::string dep(long i) { return "R libneeded" + std::to_string(i % 977) + ".so >= " + std::to_string(i % 13); }

} // namespace

int main(int argc, char **argv) {
    bool lines = argc == 3 && strcmp(argv[1], "--lines") == 0;
    if (argc != 2 && !lines) {
        fprintf(stderr, "usage: %s [--lines] N\n", argv[0]);
        return 2;
    }
    long n = atol(argv[argc - 1]);
    zolps ps = zolpsCreate();
    for (long round = 0; round < 2; round++)
        for (long i = 0; i < n; i++)
            zolpsAppend(ps, ZOLPROB_REQUIRES, pkg(i).c_str(), nullptr, nullptr, nullptr,
                        dep(i).c_str(), 1);
    if (lines) {
        zolpsi psi = zolpsInitIterator(ps);
        while (zolpsNextIterator(psi) >= 0) {
            char *s = zolProblemString(zolpsGetProblem(psi));
            printf("\t%s\n", s);
            zolFree(s);
        }
        zolpsFreeIterator(psi);
    } else {
        zolpsPrint(stdout, ps);
    }
    zolpsFree(ps);
    return 0;
}
