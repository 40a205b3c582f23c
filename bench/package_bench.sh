#!/bin/sh
# Reading a package of a SIZE_MIB payload with its MD5 check (the payload
# digested while it is read once in 64 KiB reads) against md5sum of the
# same file, in one run. Builds a release configuration in build-bench/
# first. Usage: sh bench/package_bench.sh [SIZE_MIB]
set -eu
cd "$(dirname "$0")/.."
mib=${1:-512}
build=${ZOL_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_BENCH=ON >/dev/null
cmake --build "$build" --target package_bench >/dev/null
driver=$build/bench/package_bench

file=$(mktemp "${TMPDIR:-/tmp}/zol-package-bench.XXXXXX")
trap 'rm -f "$file" "$file.time" "$file.log"' EXIT
# The package: the writer's lead, signature header and main header, then
# the payload bytes streamed in, the size and MD5 items computed on the way.
/usr/bin/python3 - "$file" "$mib" <<'PY'
import hashlib, os, sys
sys.path.insert(0, "tests/tools")
import hdrblob
path, mib = sys.argv[1], int(sys.argv[2])
header = hdrblob.MAGIC + hdrblob.build({"entries": [[1000, "STRING", "big"],
                                                     [1118, "STRING_ARRAY", ["/"]]]})
md5 = hashlib.md5(header)
chunk = os.urandom(1 << 20)
for _ in range(mib):
    md5.update(chunk)
size = len(header) + mib * len(chunk)
sig = hdrblob.MAGIC + hdrblob.build({"region": 62, "entries": [
    [1000, "INT32", [size % (1 << 32)]], [1004, "BIN", md5.hexdigest()]]})
with open(path, "wb") as f:
    f.write(hdrblob.lead() + sig + b"\0" * ((8 - len(sig) % 8) % 8) + header)
    for _ in range(mib):
        f.write(chunk)
PY
cat "$file" >/dev/null # into the page cache for both contenders
"$driver" "$file" 2>"$file.log" || { cat "$file.log"; exit 1; }
grep -q "MD5 digest: OK" "$file.log" || { echo "no MD5 check ran"; cat "$file.log"; exit 1; }

# best: the best of three runs, wall-clock and CPU seconds.
best_time=$file.time
best_quiet=1
. bench/bench_time.sh

set -- $(best md5sum "$file") $(best "$driver" "$file")
printf 'package %5d MiB  md5sum %6.3f s (cpu %6.3f)  package read %6.3f s (cpu %6.3f)  ratio %.3f (cpu %.3f)\n' \
    "$mib" "$1" "$2" "$3" "$4" "$(echo "$3 / $1" | bc -l)" "$(echo "$4 / $2" | bc -l)"
