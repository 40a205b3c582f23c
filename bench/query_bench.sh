#!/bin/sh
# "zol_s -qa" against "dpkg-query -W", and "zol_s -qf FILE" against
# "dpkg-query -S FILE", over databases of the same synthetic packages
# (default 5000 packages of 100 files each), in one run. Builds a release
# configuration in build-bench/ first.
# Usage: sh bench/query_bench.sh [PACKAGES] [FILES_PER_PACKAGE]
set -eu
cd "$(dirname "$0")/.."
npkgs=${1:-5000}
nfiles=${2:-100}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_BENCH=ON -DZOL_TESTS=ON >/dev/null
cmake --build build-bench --target zol_s zol_dbadd >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/zol-query-bench.XXXXXX")
[ -n "${ZOL_BENCH_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/usr/lib/zol" "$root/etc" "$root/pkgs" "$work/dpkg/info"
cp -r config/zol/. "$root/usr/lib/zol/"
cp -r config/etc/. "$root/etc/"

# The same packages for both: zol package files, and a dpkg status file
# with one file list per package.
/usr/bin/python3 - "$root/pkgs" "$work/dpkg" "$npkgs" "$nfiles" <<'PY'
import sys
sys.path.insert(0, "tests/tools")
from zolpkg import File, Pkg
out, dpkg, n, nf = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
status = open(dpkg + "/status", "w")
for i in range(n):
    name = "pkg%05d" % i
    # One file with a name of its own, the rest with names every package has.
    paths = ["/usr/share/%s/%s.conf" % (name, name)]
    paths += ["/usr/share/%s/file%03d.txt" % (name, j) for j in range(nf - 1)]
    Pkg(name, "1.0", "1", files=[File(p, "x") for p in paths]).write("%s/%s.zol" % (out, name))
    status.write("Package: %s\nStatus: install ok installed\nPriority: optional\n"
                 "Section: misc\nInstalled-Size: 1\nMaintainer: bench\nArchitecture: i386\n"
                 "Version: 1.0-1\nDescription: The %s package\n\n" % (name, name))
    with open("%s/info/%s.list" % (dpkg, name), "w") as fl:
        fl.write("/usr/share/%s\n" % name + "".join(p + "\n" for p in paths))
status.close()
PY
export UNIXROOT="$root" HOME="$root" LC_ALL=C
ZOL=build-bench/cli/zol_s
"$ZOL" --initdb
find "$root/pkgs" -name '*.zol' | sort | xargs build-bench/tests/zol_dbadd /@unixroot

last=$(printf 'pkg%05d' $((npkgs - 1)))
probe="/usr/share/$last/$last.conf"
common="/usr/share/$last/file000.txt"

# Best of three wall-clock seconds.
best() {
    b=
    for i in 1 2 3; do
        s=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}
zqa=$(best "$ZOL" -qa)
dqa=$(best dpkg-query --admindir="$work/dpkg" -W)
zqf=$(best "$ZOL" -qf "$probe")
dqf=$(best dpkg-query --admindir="$work/dpkg" -S "$probe")
zqc=$(best "$ZOL" -qf "$common")
dqc=$(best dpkg-query --admindir="$work/dpkg" -S "$common")
printf '%d packages of %d files\n' "$npkgs" "$nfiles"
printf 'zol_s -qa        %8.3f s   dpkg-query -W    %8.3f s   ratio %.2f\n' "$zqa" "$dqa" "$(echo "$zqa / $dqa" | bc -l)"
printf 'zol_s -qf FILE   %8.3f s   dpkg-query -S    %8.3f s   ratio %.3f\n' "$zqf" "$dqf" "$(echo "$zqf / $dqf" | bc -l)"
# A base name that every package has: each owner's header is read to
# compare directories.
printf 'zol_s -qf COMMON %8.3f s   dpkg-query -S    %8.3f s   ratio %.3f\n' "$zqc" "$dqc" "$(echo "$zqc / $dqc" | bc -l)"
