#!/bin/sh
# Signing and checking a package of a SIZE_MIB payload against GnuPG 2 on
# the same bytes, in one run: "zol_s --addsign" (a copy of header and
# payload, two signing runs, the new file written and synced) against
# "gpg --detach-sign" of the file, and "zol_s -K" (MD5, SHA-1 and both
# signatures in one read) against "gpg --verify" of a detached signature.
# Builds a release configuration first.
# Usage: sh bench/sign_bench.sh [SIZE_MIB]
set -eu
cd "$(dirname "$0")/.."
mib=${1:-256}
build=${ZOL_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOL_BENCH=ON >/dev/null
cmake --build "$build" --target zol_s >/dev/null
zol=$(pwd)/$build/cli/zol_s

root=$(mktemp -d "${TMPDIR:-/tmp}/zol-sign-bench.XXXXXX")
export GNUPGHOME="$root/gnupg" UNIXROOT="$root" HOME="$root" LC_ALL=C
trap 'gpgconf --kill all 2>/dev/null; rm -rf "$root"' EXIT
mkdir -p "$root/usr/lib/zol" "$root/etc" "$root/var/tmp" "$root/pkgs"
cp -r config/zol/. "$root/usr/lib/zol/"
cp -r config/etc/. "$root/etc/"
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
    --quick-gen-key 'Bench <bench@zol.test>' rsa2048 sign never 2>/dev/null
gpg --batch --armor --export bench@zol.test >"$root/bench.asc"

/usr/bin/python3 - "$root/pkgs/big.zol" "$mib" <<'PY'
import hashlib, os, sys
sys.path.insert(0, "tests/tools")
import hdrblob
path, mib = sys.argv[1], int(sys.argv[2])
header = hdrblob.MAGIC + hdrblob.build({"region": 63, "entries": [[1000, "STRING", "big"],
                                                                  [1118, "STRING_ARRAY", ["/"]]]})
md5 = hashlib.md5(header)
chunk = os.urandom(1 << 20)
for _ in range(mib):
    md5.update(chunk)
size = len(header) + mib * len(chunk)
sha1 = hashlib.sha1(hdrblob.MAGIC + hdrblob.region_blob(header[8:])).hexdigest()
sig = hdrblob.MAGIC + hdrblob.build({"region": 62, "entries": [
    [269, "STRING", sha1], [1000, "INT32", [size % (1 << 32)]], [1004, "BIN", md5.hexdigest()]]})
with open(path, "wb") as f:
    f.write(hdrblob.lead() + sig + b"\0" * ((8 - len(sig) % 8) % 8) + header)
    for _ in range(mib):
        f.write(chunk)
PY
pkg=/@unixroot/pkgs/big.zol
file=$root/pkgs/big.zol
"$zol" --initdb 2>/dev/null
"$zol" --import /@unixroot/bench.asc 2>/dev/null
cp "$file" "$file.orig"
cat "$file" >/dev/null

# Best of three runs, wall-clock seconds.
best() {
    b=
    for i in 1 2 3; do
        /usr/bin/time -f "%e" -o "$root/time" "$@" >/dev/null 2>&1 </dev/null
        read -r w <"$root/time"
        if [ -z "$b" ] || [ "$(echo "$w < $b" | bc -l)" = 1 ]; then b=$w; fi
    done
    echo "$b"
}
# The signing time without the copy that restores the unsigned package.
zs=$(best sh -c "cp '$file.orig' '$file' && '$zol' --addsign --define '_gpg_name bench@zol.test' '$pkg'")
cs=$(best cp "$file.orig" "$file")
gs=$(best gpg --batch --yes -u bench@zol.test --detach-sign -o "$file.sig" "$file")
"$zol" -K "$pkg" | grep -q ' OK$' || { echo "the check failed"; "$zol" -Kv "$pkg"; exit 1; }
zk=$(best "$zol" -K "$pkg")
gk=$(best gpg --batch --verify "$file.sig" "$file")
zsign=$(echo "$zs - $cs" | bc -l)
printf 'package %4d MiB  --addsign %6.3f s  gpg --detach-sign %6.3f s  ratio %.3f\n' \
    "$mib" "$zsign" "$gs" "$(echo "$zsign / $gs" | bc -l)"
printf 'package %4d MiB  -K        %6.3f s  gpg --verify      %6.3f s  ratio %.3f\n' \
    "$mib" "$zk" "$gk" "$(echo "$zk / $gk" | bc -l)"
