#!/bin/sh
# Installing one package of N files (gzip payload) into an empty sandbox
# root against "tar xzf" of the same tree, and erasing it against "rm -rf"
# of the tree, in one run; best of three, with the ratios. Builds a release
# configuration in build-g24-bench/ (ZOL_BENCH_BUILD) first.
# Usage: sh bench/install_bench.sh [N]
set -eu
cd "$(dirname "$0")/.."
n=${1:-10000}
build=${ZOL_BENCH_BUILD:-build-g24-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zol_s >/dev/null
zol=$PWD/$build/cli/zol_s

work=$(mktemp -d "${TMPDIR:-/tmp}/zol-install-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The package and a tar.gz of exactly its tree (same paths, contents and
# modes), both from one description.
/usr/bin/python3 - "$work" "$n" <<'PY'
import os, sys, tarfile
sys.path.insert(0, "tests/tools")
from zolpkg import File, Pkg
work, n = sys.argv[1], int(sys.argv[2])
files = []
for i in range(n):
    rel = "opt/bench/d%03d/f%05d" % (i % 100, i)
    files.append(File("/@unixroot/" + rel, ("file %d\n" % i) * 8))
Pkg("bench", "1", "1", files=files).write(work + "/bench.zol")
tree = work + "/tree"
for fl in files:
    p = os.path.join(tree, fl.path[len("/@unixroot/"):])
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as fp:
        fp.write(fl.content)
with tarfile.open(work + "/bench.tar.gz", "w:gz") as tf:
    tf.add(tree + "/opt", arcname="opt")
PY

fresh_root() {
    rm -rf "$work/root"
    mkdir -p "$work/root/usr/lib/zol" "$work/root/etc" "$work/root/var/tmp" "$work/root/root"
    cp -r config/zol/. "$work/root/usr/lib/zol/"
    cp -r config/etc/. "$work/root/etc/"
}

# Wall-clock and CPU (user + system) seconds of one command.
timed() {
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null
    read -r w u s <"$work/time"
    echo "$w $(echo "$u + $s" | bc -l)"
}
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
ratio() { echo "$1 / $2" | bc -l; }

# zol_s makes the files durable (syncfs) before it records the package;
# the peer "tar xzf; sync -f" does the same, plain "tar xzf" does not.
# Every removal starts from a synced tree, so that neither side pays for
# the other's pending writes.
export UNIXROOT="$work/root" HOME="$work/root/root" LC_ALL=C TZ=UTC
for v in zi zic ze zec ti tic ts tsc te tec; do eval "$v="; done
for i in 1 2 3; do
    fresh_root
    sync
    set -- $(timed "$zol" -i "$work/bench.zol"); zi=$(min "$zi" "$1"); zic=$(min "$zic" "$2")
    test -f "$work/root/opt/bench/d000/f00000" || { echo "install failed"; exit 1; }
    sync
    set -- $(timed "$zol" -e bench); ze=$(min "$ze" "$1"); zec=$(min "$zec" "$2")
    test ! -e "$work/root/opt/bench/d000/f00000" || { echo "erase failed"; exit 1; }
    rm -rf "$work/tar"; mkdir -p "$work/tar"; sync
    set -- $(timed tar xzf "$work/bench.tar.gz" -C "$work/tar"); ti=$(min "$ti" "$1"); tic=$(min "$tic" "$2")
    rm -rf "$work/tar"; mkdir -p "$work/tar"; sync
    set -- $(timed sh -c 'tar xzf "$1" -C "$2" && sync -f "$2"' sh "$work/bench.tar.gz" "$work/tar")
    ts=$(min "$ts" "$1"); tsc=$(min "$tsc" "$2")
    sync
    set -- $(timed rm -rf "$work/tar/opt"); te=$(min "$te" "$1"); tec=$(min "$tec" "$2")
done
printf '%d files  install: zol_s -i %6.3f s (cpu %6.3f)  tar xzf %6.3f s (cpu %6.3f)  ratio %.2f (cpu %.2f)\n' \
    "$n" "$zi" "$zic" "$ti" "$tic" "$(ratio "$zi" "$ti")" "$(ratio "$zic" "$tic")"
printf '%d files  install: zol_s -i %6.3f s  tar xzf; sync -f %6.3f s  ratio %.2f\n' \
    "$n" "$zi" "$ts" "$(ratio "$zi" "$ts")"
printf '%d files  erase:   zol_s -e %6.3f s (cpu %6.3f)  rm -rf %6.3f s (cpu %6.3f)  ratio %.2f (cpu %.2f)\n' \
    "$n" "$ze" "$zec" "$te" "$tec" "$(ratio "$ze" "$te")" "$(ratio "$zec" "$tec")"
