#!/bin/sh
# SHA-256 and MD5 of a 1 GiB file through the digest layer against
# sha256sum and md5sum, in one run. Builds a release configuration in
# build-bench/ first. Usage: sh bench/digest_bench.sh [SIZE_MIB]
set -eu
cd "$(dirname "$0")/.."
mib=${1:-1024}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_BENCH=ON >/dev/null
cmake --build build-bench --target digest_bench >/dev/null
driver=build-bench/bench/digest_bench

file=$(mktemp "${TMPDIR:-/tmp}/zol-digest-bench.XXXXXX")
trap 'rm -f "$file" "$file.time"' EXIT
head -c "${mib}M" /dev/urandom >"$file"
cat "$file" >/dev/null # into the page cache for every contender

# best: the best of three runs, wall-clock and CPU seconds.
best_time=$file.time
. bench/bench_time.sh

for algo in sha256 md5; do
    want=$(${algo}sum "$file" | cut -d' ' -f1)
    got=$("$driver" "$algo" "$file" | cut -d' ' -f1)
    [ "$want" = "$got" ] || { echo "$algo: digest differs ($got, want $want)"; exit 1; }
    set -- $(best "${algo}sum" "$file") $(best "$driver" "$algo" "$file")
    printf '%-6s %5d MiB  %ssum %6.3f s (cpu %6.3f)  digest layer %6.3f s (cpu %6.3f)  ratio %.3f (cpu %.3f)\n' \
        "$algo" "$mib" "$algo" "$1" "$2" "$3" "$4" "$(echo "$3 / $1" | bc -l)" "$(echo "$4 / $2" | bc -l)"
done
