#!/bin/sh
# Builds the test configuration (clang, AddressSanitizer and UBSan, fuzz
# targets) and runs every test through CTest. Exits non-zero on a failure.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh

BUILD=${ZOL_TEST_BUILD:-build-test}
JOBS=$(nproc)
cmake -S . -B "$BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="-O1 -g" -DCMAKE_CXX_FLAGS="-O1 -g" \
    -DZOL_SANITIZE=ON -DZOL_TESTS=ON -DZOL_BENCH=ON \
    -DZOL_FUZZ_SECONDS="${ZOL_FUZZ_SECONDS:-15}" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
cd "$BUILD"
exec ctest -j "$JOBS" --output-on-failure --timeout 900 "$@"
