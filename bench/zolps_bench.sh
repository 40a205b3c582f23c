#!/bin/sh
# Printing a problem set of 2*N problems with every problem twice (each
# distinct one printed once) against awk '!seen[$0]++' on the same 2*N
# message lines, in one run. Builds a release configuration in
# build-bench/ first. Usage: sh bench/zolps_bench.sh [N]
set -eu
cd "$(dirname "$0")/.."
n=${1:-200000}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_BENCH=ON >/dev/null
cmake --build build-bench --target zolps_bench >/dev/null
driver=build-bench/bench/zolps_bench

file=$(mktemp "${TMPDIR:-/tmp}/zol-zolps-bench.XXXXXX")
trap 'rm -f "$file" "$file.time" "$file.want" "$file.got"' EXIT
"$driver" --lines "$n" >"$file"
awk '!seen[$0]++' "$file" >"$file.want"
"$driver" "$n" >"$file.got"
cmp -s "$file.want" "$file.got" || { echo "outputs differ"; exit 1; }

# best: the best of three runs, wall-clock and CPU seconds.
best_time=$file.time
. bench/bench_time.sh

set -- $(best awk '!seen[$0]++' "$file") $(best "$driver" "$n")
printf '%d problems  awk %6.3f s (cpu %6.3f)  zolpsPrint (set built too) %6.3f s (cpu %6.3f)  ratio %.3f (cpu %.3f)\n' \
    "$((2 * n))" "$1" "$2" "$3" "$4" "$(echo "$3 / $1" | bc -l)" "$(echo "$4 / $2" | bc -l)"
