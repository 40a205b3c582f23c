#!/bin/sh
# The main job: builds zol_s, installs it into a throw-away sandbox root and
# shows what it can do there.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh

BUILD=${ZOL_DEMO_BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/zol-demo.XXXXXX")
trap 'rm -rf "$ROOT"' EXIT
DESTDIR="$ROOT" cmake --install "$BUILD" --prefix /usr >/dev/null

export UNIXROOT="$ROOT" HOME="$ROOT/root" LC_ALL=C TZ=UTC
mkdir -p "$HOME"
ZOL="$ROOT/usr/bin/zol_s"

show() {
    printf '\n$ zol_s %s\n' "$*"
    "$ZOL" "$@" || printf '(exit status %d)\n' "$?"
}

echo "Sandbox root (stands for /@unixroot): $ROOT"
show --version
