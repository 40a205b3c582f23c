#!/bin/sh
# run_fuzzer.sh FUZZER WORKDIR SEEDDIR SECONDS
# New inputs go to WORKDIR; the seed corpus is only read.
set -eu
fuzzer=$1 work=$2 seeds=$3 secs=$4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
exec "$fuzzer" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$seeds"
