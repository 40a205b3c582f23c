#!/bin/sh
# A file-info set of N files (hard-link counts, owner cache, full paths)
# against awk counting the links of the same "path inode owner" list by
# hash, in one run. Builds a release configuration in build-bench/ first.
# Usage: sh bench/zolfi_bench.sh [N]
set -eu
cd "$(dirname "$0")/.."
n=${1:-400000}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_BENCH=ON >/dev/null
cmake --build build-bench --target zolfi_bench >/dev/null
driver=build-bench/bench/zolfi_bench

file=$(mktemp "${TMPDIR:-/tmp}/zol-zolfi-bench.XXXXXX")
trap 'rm -f "$file" "$file.time" "$file.want" "$file.got"' EXIT
"$driver" --list "$n" >"$file"
count='{ c[$2]++; p[NR] = $1; i[NR] = $2; u[NR] = $3 } END { for (k = 1; k <= NR; k++) print p[k], c[i[k]], u[k] }'
awk "$count" "$file" >"$file.want"
"$driver" "$n" >"$file.got"
cmp -s "$file.want" "$file.got" || { echo "outputs differ"; exit 1; }

# best: the best of three runs, wall-clock and CPU seconds.
best_time=$file.time
. bench/bench_time.sh

set -- $(best awk "$count" "$file") $(best "$driver" "$n")
printf '%d files  awk %6.3f s (cpu %6.3f)  file-info set (header built too) %6.3f s (cpu %6.3f)  ratio %.3f (cpu %.3f)\n' \
    "$n" "$1" "$2" "$3" "$4" "$(echo "$3 / $1" | bc -l)" "$(echo "$4 / $2" | bc -l)"
