#!/bin/sh
# make_fixtures.sh DIR: OpenPGP fixtures made with GnuPG in a fresh
# GNUPGHOME under DIR, for the crypto unit tests.
#   rsa.pub, dsa.pub, other.pub     binary public keys (and .asc armored)
#   rsa.ids, dsa.ids, other.ids     "KEYID FINGERPRINT" as gpg prints them
#   data                            the signed data
#   rsa-MD5.sig ... dsa-SHA256.sig  binary detached signatures
#   rsa-long.sig                    a signature with a hashed area over 255 bytes
#   other.sig                       a signature by a key not given to the keyring
#   rsa-v3-MD5.sig, rsa-v3-MD2.sig, rsa-v3-SHA256.sig  version 3 signatures (make_v3sig.py)
set -eu
out=$1
mkdir -p "$out"
export GNUPGHOME="$out/gnupg"
rm -rf "$GNUPGHOME"
mkdir -m 700 "$GNUPGHOME"
trap 'gpgconf --kill all >/dev/null 2>&1 || true' EXIT
g() { gpg --batch --quiet --no-tty --pinentry-mode loopback --passphrase '' "$@"; }

g --quick-gen-key 'Zol RSA Test <rsa@zol.test>' rsa2048 sign never
# An encryption subkey: key blocks carry subkeys the parser must skip.
fpr=$(g --with-colons --fingerprint rsa@zol.test | awk -F: '$1 == "fpr" { print $10; exit }')
g --quick-add-key "$fpr" rsa1024 encr never
g --quick-gen-key 'Zol DSA Test <dsa@zol.test>' dsa1024 sign never
g --quick-gen-key 'Zol Other Test <other@zol.test>' rsa1024 sign never

head -c 5000 /dev/urandom > "$out/data"
for who in rsa dsa other; do
    uid="$who@zol.test"
    g --export "$uid" > "$out/$who.pub"
    g --armor --export "$uid" > "$out/$who.asc"
    # pub line: field 5 is the key id; the following fpr line field 10.
    g --with-colons --fingerprint "$uid" |
        awk -F: '$1 == "pub" { id = $5; want = 1 } $1 == "fpr" && want { print id, $10; want = 0 }' \
        > "$out/$who.ids"
done
for h in MD5 SHA1 SHA256 SHA384 SHA512; do
    g --allow-weak-digest-algos --local-user rsa@zol.test --digest-algo "$h" --yes --detach-sign -o "$out/rsa-$h.sig" "$out/data"
done
g --local-user dsa@zol.test --digest-algo SHA1 --yes --detach-sign -o "$out/dsa-SHA1.sig" "$out/data"
g --local-user dsa@zol.test --digest-algo SHA256 --yes --detach-sign -o "$out/dsa-SHA256.sig" "$out/data"
long=$(head -c 300 /dev/zero | tr '\0' x)
g --local-user rsa@zol.test --digest-algo SHA256 --sig-notation "long@zol.test=$long" \
    --yes --detach-sign -o "$out/rsa-long.sig" "$out/data"
g --local-user other@zol.test --yes --detach-sign -o "$out/other.sig" "$out/data"
# Version 3 signatures, which GnuPG no longer makes, from the exported key.
g --export-secret-keys rsa@zol.test > "$out/rsa.sec"
/usr/bin/python3 "$(dirname "$0")/make_v3sig.py" "$out/rsa.sec" "$out/data" "$out"
