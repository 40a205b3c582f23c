#!/bin/sh
# run_fuzzer.sh FUZZER WORKDIR SEEDDIR SECONDS
# New inputs go to WORKDIR; the seed corpus is only read.
#
# The fuzzer's standard streams are a regular file and /dev/null, and no
# other descriptors are passed on: a hostile input that names one of the
# process's own descriptors (/proc/self/fd/N) must not find a pipe and wait
# on it for ever.
set -eu
fuzzer=$1 work=$2 seeds=$3 secs=$4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
status=0
"$fuzzer" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$seeds" \
    </dev/null >"$work/log" 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- || status=$?
# The statistics on success; everything, with the finding, on failure.
if [ "$status" -eq 0 ]; then
    grep -E '^(stat::|Done|INFO: Seed|#[0-9]+ +DONE)' "$work/log" || tail -5 "$work/log"
else
    cat "$work/log"
fi
exit "$status"
