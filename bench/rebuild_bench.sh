#!/bin/sh
# "zol_s --rebuilddb" of a database of synthetic packages (default 2000 of
# 50 files each), into Berkeley DB and into SQLite, against the library's
# own tools copying the package index alone (db5.3_dump | db5.3_load) in
# the same run; the ratios say what re-adding every header with all its
# index entries costs over copying the headers as they are.
# Usage: sh bench/rebuild_bench.sh [PACKAGES] [FILES_PER_PACKAGE]
# BUILD names the build directory (default build-bench, a release build).
set -eu
cd "$(dirname "$0")/.."
npkgs=${1:-2000}
nfiles=${2:-50}
build=${BUILD:-build-bench}
if [ "$build" = build-bench ]; then
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_BENCH=ON -DZOL_TESTS=ON >/dev/null
    cmake --build build-bench --target zol_s zol_dbadd >/dev/null
fi
zol=$PWD/$build/cli/zol_s
dbadd=$PWD/$build/tests/zol_dbadd

work=$(mktemp -d "${TMPDIR:-/tmp}/zol-rebuild-bench.XXXXXX")
[ -n "${ZOL_BENCH_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/usr/lib/zol" "$root/etc" "$root/pkgs"
cp -r config/zol/. "$root/usr/lib/zol/"
cp -r config/etc/. "$root/etc/"

/usr/bin/python3 - "$root/pkgs" "$npkgs" "$nfiles" <<'PY'
import sys
sys.path.insert(0, "tests/tools")
from zolpkg import File, Pkg
out, n, nf = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(n):
    name = "pkg%05d" % i
    paths = ["/usr/share/%s/file%03d.txt" % (name, j) for j in range(nf)]
    Pkg(name, "1.0", "1", files=[File(p, "x") for p in paths]).write("%s/%s.zol" % (out, name))
PY

export UNIXROOT="$root" HOME="$root" LC_ALL=C
(cd "$root/pkgs" && ls | sed 's|^|/@unixroot/pkgs/|' | xargs "$dbadd" /@unixroot)
dbdir=$root/var/lib/zol

now() { date +%s.%N; }
secs() { echo "$2 - $1" | bc; }

cp "$dbdir/Packages" "$work/Packages.src"
t0=$(now)
"$zol" --rebuilddb
t1=$(now)
"$zol" --rebuilddb --define "_dbapi_rebuild 4"
t2=$(now)
"$zol" --rebuilddb --define "_dbapi 4" --define "_dbapi_rebuild 4"
t3=$(now)
db5.3_dump "$work/Packages.src" | db5.3_load "$work/Packages.copy"
sync "$work/Packages.copy"
t4=$(now)

count=$("$zol" -qa --define "_dbapi 4" | wc -l)
bdb=$(secs "$t0" "$t1"); tosql=$(secs "$t1" "$t2"); sql=$(secs "$t2" "$t3"); peer=$(secs "$t3" "$t4")
echo "packages: $count of $nfiles files"
echo "rebuild Berkeley DB -> Berkeley DB: ${bdb}s"
echo "rebuild Berkeley DB -> SQLite:      ${tosql}s"
echo "rebuild SQLite -> SQLite:           ${sql}s"
echo "db5.3_dump | db5.3_load Packages:   ${peer}s"
echo "ratios to the peer: $(echo "scale=2; $bdb / $peer" | bc) $(echo "scale=2; $tosql / $peer" | bc) $(echo "scale=2; $sql / $peer" | bc)"
