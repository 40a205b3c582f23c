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
trap 'rm -f "$file"' EXIT
head -c "${mib}M" /dev/urandom >"$file"
cat "$file" >/dev/null # into the page cache for every contender

now() { date +%s.%N; }
# best of three wall-clock runs, in seconds
best() {
    b=
    for i in 1 2 3; do
        t0=$(now)
        "$@" >/dev/null
        t1=$(now)
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}

for algo in sha256 md5; do
    want=$(${algo}sum "$file" | cut -d' ' -f1)
    got=$("$driver" "$algo" "$file" | cut -d' ' -f1)
    [ "$want" = "$got" ] || { echo "$algo: digest differs ($got, want $want)"; exit 1; }
    tool=$(best "${algo}sum" "$file")
    ours=$(best "$driver" "$algo" "$file")
    printf '%-7s %5d MiB  %ssum %6.3f s  digest layer %6.3f s  ratio %.3f\n' \
        "$algo" "$mib" "$algo" "$tool" "$ours" "$(echo "$ours / $tool" | bc -l)"
done
