#!/bin/sh
# make_keys.sh DIR: signing keys for the package-reading tests, made by
# GnuPG 2 in a fresh GNUPGHOME (DIR/gnupg), without pass phrases.
#   rsa.pub, dsa.pub, lost.pub   binary public keys
# lost@zol.test signs packages whose key is never given to a keyring.
set -eu
out=$1
mkdir -p "$out"
export GNUPGHOME="$out/gnupg"
rm -rf "$GNUPGHOME"
mkdir -m 700 "$GNUPGHOME"
g() { gpg --batch --quiet --no-tty --pinentry-mode loopback --passphrase '' "$@"; }
g --quick-gen-key 'Zol RSA Packager <rsa@zol.test>' rsa2048 sign never
g --quick-gen-key 'Zol DSA Packager <dsa@zol.test>' dsa1024 sign never
g --quick-gen-key 'Zol Lost Packager <lost@zol.test>' rsa1024 sign never
for who in rsa dsa lost; do
    g --export "$who@zol.test" > "$out/$who.pub"
done
