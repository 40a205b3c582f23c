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

# The repository metadata cache module, as a Python front end uses it: the
# small repository of tests/repocache/data turned into its three caches.
echo
echo "== _repocache: repository metadata into SQLite caches"
REPO="$ROOT/var/cache/repo/repodata"
mkdir -p "$REPO"
cp tests/repocache/data/primary.xml tests/repocache/data/filelists.xml \
   tests/repocache/data/other.xml "$REPO/"
PYTHONPATH="$ROOT/usr/lib/python3/dist-packages" /usr/bin/python3 - "$REPO" <<'PY'
import sys
import _repocache

class Show:
    def log(self, level, message):
        print("  log(%d): %s" % (level, message))
    def progressbar(self, current, total, what):
        print("  %s: %d/%d" % (what, current, total))

repo = sys.argv[1]
print("DBVERSION", _repocache.DBVERSION)
for update, name in ((_repocache.update_primary, "primary.xml"),
                     (_repocache.update_filelist, "filelists.xml"),
                     (_repocache.update_other, "other.xml")):
    cache = update(repo + "/" + name, "sha256:0001", Show(), name)
    print("  ->", cache[len(repo) + 1:])
print("again with the same checksum (nothing to do):",
      _repocache.update_primary(repo + "/primary.xml", "sha256:0001", Show(), None)[len(repo) + 1:])
PY
q() {
    printf '\n$ sqlite3 %s "%s"\n' "$1" "$2"
    sqlite3 -header -column "$REPO/$1" "$2"
}
q primary.xml.sqlite "SELECT pkgKey, name, version, release, arch, size_package FROM packages"
q primary.xml.sqlite "SELECT p.name, r.name AS requires, r.flags, r.version, r.pre FROM requires r JOIN packages p USING (pkgKey)"
q filelists.xml.sqlite "SELECT pkgKey, dirname, filenames, filetypes FROM filelist"
q other.xml.sqlite "SELECT pkgKey, author, date FROM changelog"
q other.xml.sqlite "SELECT * FROM db_info"
echo
echo "== Options: help, usage and the mode checks"
printf '\n$ zol_s --help | head -12\n'
"$ZOL" --help | head -12
show -i some.zol -e other
show --hash
show --root C:/os2 -q pkg
show --bogus
printf '\n$ zol_s --define "demo-macro works" --eval "%%{demo_macro}"\n'
"$ZOL" --define "demo-macro works" --eval "%{demo_macro}"
echo
echo "== Macros and the configuration"
printf '\n$ zol_s --showrc | head -n 17\n'
"$ZOL" --showrc | head -n 17
printf '\n$ zol_s --showrc | grep -E "_dbpath|_target"\n'
"$ZOL" --showrc | grep -E "_dbpath|_target"
show --eval '%{_dbpath} %{?_tmppath:tmp=%{_tmppath}} %{!?_no_such:(no _no_such)}'
show --eval '%{basename:/srv/pkgs/hello-1.0.zol} %{suffix:hello.tar.gz} %{getconfdir}'
show --define '_greet(n:) hello %{-n*}x%1' --eval '%{_greet -n 2 world}'
show --eval '%(echo from the shell) %{uncompress:/@unixroot/no/such.gz}'
show --eval '%{undefined_macro} stays, 100%% is one %%'
printf '\n$ zol_s --rcfile /@unixroot/nowhere --eval "%%_target"\n'
"$ZOL" --rcfile /@unixroot/nowhere --eval "%_target" || printf '(exit status %d)\n' "$?"
echo
echo "== The tag table"
printf '\n$ zol_s --querytags | head -8\n'
"$ZOL" --querytags | head -8
echo
echo "== Package files and the database"
# Two package files made by the project's own package writer.
PKGS="$ROOT/srv/pkgs"
mkdir -p "$PKGS" "$PKGS/upd"
/usr/bin/python3 - "$PKGS" <<'PY'
import sys
sys.path.insert(0, "tests/tools")
from zolpkg import File, Pkg
out = sys.argv[1]
Pkg("hello", "1.0", "1", summary="Prints a greeting",
    files=[File("/@unixroot/usr/bin/hello", b"#!/bin/sh\necho hello\n", mode=0o755),
           File("/@unixroot/etc/hello.conf", "greeting=hello\n", config=True),
           File("/@unixroot/usr/share/doc/hello/README", "Say hello.\n", doc=True)],
    requires=[("libgreet", ">=", "2.0")]).write(out + "/hello-1.0-1.i386.zol")
Pkg("hello", "1.1", "1", summary="Prints a greeting",
    files=[File("/@unixroot/usr/bin/hello", b"#!/bin/sh\necho hello, again\n", mode=0o755),
           File("/@unixroot/etc/hello.conf", "greeting=hello\nloud=no\n", config=True),
           File("/@unixroot/usr/share/doc/hello/README", "Say hello.\n", doc=True)],
    requires=[("libgreet", ">=", "2.0")]).write(out + "/upd/hello-1.1-1.i386.zol")
Pkg("libgreet", "2.1", "3", files=[File("/@unixroot/usr/lib/libgreet.so", b"\x7fELF")],
    group="System/Libraries").write(out + "/libgreet-2.1-3.i386.zol")
PY
show --initdb
show -qa
show -qp /@unixroot/srv/pkgs/hello-1.0-1.i386.zol
show -qpl /@unixroot/srv/pkgs/hello-1.0-1.i386.zol
show -qp --qf '%{NAME} needs [%{REQUIRENAME} %{REQUIREFLAGS:depflags} %{REQUIREVERSION}]\n' /@unixroot/srv/pkgs/hello-1.0-1.i386.zol
show -q --ftswalk /@unixroot/srv/pkgs
show -q hello
show -qf /@unixroot/usr/bin/hello
echo
echo "== Signing with a throw-away GnuPG 2 key, checking, importing the key"
export GNUPGHOME="$ROOT/gnupg"
mkdir -m 700 "$GNUPGHOME"
printf 'default-cache-ttl 0\nmax-cache-ttl 0\n' > "$GNUPGHOME/gpg-agent.conf"
gpg --batch --quiet --pinentry-mode loopback --passphrase demo \
    --quick-gen-key 'Demo Packager <demo@zol.test>' rsa2048 sign never 2>/dev/null
gpg --batch --armor --export demo@zol.test > "$ROOT/srv/demo.asc"
SIGNED=/@unixroot/srv/pkgs/libgreet-2.1-3.i386.zol
printf '\n$ echo demo | zol_s --addsign --define "_gpg_name demo@zol.test" %s\n' "$SIGNED"
echo demo | "$ZOL" --addsign --define "_gpg_name demo@zol.test" "$SIGNED" ||
    printf '(exit status %d)\n' "$?"
show -K "$SIGNED"
show --import /@unixroot/srv/demo.asc
show -K "$SIGNED"
show -Kv "$SIGNED"
printf '\n$ echo wrong | zol_s --resign --define "_gpg_name demo@zol.test" %s\n' "$SIGNED"
echo wrong | "$ZOL" --resign --define "_gpg_name demo@zol.test" "$SIGNED" ||
    printf '(exit status %d)\n' "$?"
show --delsign "$SIGNED"
show -K "$SIGNED"
gpgconf --kill all
echo
echo "== Installing, verifying and erasing in the sandbox"
show -ivh /@unixroot/srv/pkgs/hello-1.0-1.i386.zol /@unixroot/srv/pkgs/libgreet-2.1-3.i386.zol
printf '\n$ %s\n' "/@unixroot/usr/bin/hello"
sh "$ROOT/usr/bin/hello"
show -qi hello
show -V hello
printf '\n$ echo greeting=hi > /@unixroot/etc/hello.conf\n'
echo greeting=hi > "$ROOT/etc/hello.conf"
show -V hello
show -e libgreet
show -Uvh /@unixroot/srv/pkgs/upd/hello-1.1-1.i386.zol
printf '\n$ %s\n' "/@unixroot/usr/bin/hello"
sh "$ROOT/usr/bin/hello"
show -qa
show --verifydb
show --rebuilddb
show -qa --qf '%{DBINSTANCE} %{NAME}\n'
show -e hello libgreet
show -q hello libgreet
echo
echo "== A spec file query"
mkdir -p "$ROOT/srv/specs"
cat > "$ROOT/srv/specs/hello.spec" <<'SPEC'
Name: hello
Version: 2.0
Release: 1
Summary: Prints a greeting
License: GPL
Group: Applications/Text
Requires: libgreet >= 2.0
%description
A friendly program.
%package doc
Summary: Documentation of hello
%description doc
The manual.
%files
/@unixroot/usr/bin/hello
%files doc
/@unixroot/usr/share/doc/hello/README
%changelog
* Mon Jan 01 2024 Demo Packager <demo@zol.test> - 2.0-1
- First release.
SPEC
show -q --specfile /@unixroot/srv/specs/hello.spec
show -q --specfile --qf '%{NAME}: %{SUMMARY} [%{REQUIRENAME} ]\n' /@unixroot/srv/specs/hello.spec
