#!/bin/sh
# Installs every Debian package that building, testing and the demonstration
# need. Safe to run again: it only calls apt-get when something is missing.
set -eu

PACKAGES="cmake ninja-build g++ pkg-config make
libdb5.3-dev db5.3-util libsqlite3-dev sqlite3 zlib1g-dev libbz2-dev
libnss3-dev libnspr4-dev libxml2-dev libglib2.0-dev
python3 python3-dev python3-pytest
gnupg cpio gzip bzip2 xz-utils file
clang-14 libclang-rt-14-dev llvm-14
libgtest-dev libgmock-dev googletest libbenchmark-dev"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then
        SUDO="sudo"
    fi
    echo "setup: installing:$missing"
    $SUDO apt-get update -qq
    # Through env: sudo drops the caller's environment.
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi
