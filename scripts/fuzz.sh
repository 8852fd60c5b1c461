#!/usr/bin/env bash
# Runs every fuzz target of a KV_FUZZ build for FUZZ_SECONDS (default 600) each, starting from the
# seed corpus in tests/fuzz/corpus. New inputs go to BUILD/fuzz-work/TARGET/corpus; an input that
# crashes, leaks, times out or runs out of memory goes to BUILD/fuzz-work/TARGET/findings and
# makes the script fail. FUZZ_TARGETS (space separated) picks targets. Inputs are mutated up to
# 64 KiB (the seeds may be longer; they are replayed whole by `make test`).
set -uo pipefail
build="${1:-build-fuzz}"
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-600}"
targets="${FUZZ_TARGETS:-csv json base64 pg_tree xlsx ods xls xlsb}"
status=0
for t in $targets; do
  work="$build/fuzz-work/$t"
  mkdir -p "$work/corpus" "$work/findings"
  echo "fuzz: $t for ${seconds}s"
  start=$(date +%s)
  "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -max_len=65536 -rss_limit_mb=2560 -malloc_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" "$here/tests/fuzz/corpus/$t" \
    >"$work/log.txt" 2>&1
  rc=$?
  ran=$(($(date +%s) - start))
  # Slow units are noted by libFuzzer but are no finding; crashes, leaks, timeouts and OOMs are.
  found=$(find "$work/findings" -type f ! -name 'slow-unit-*' | wc -l)
  if ((rc != 0 || found > 0)); then
    echo "fuzz: $t FOUND $found input(s) after ${ran}s (exit $rc): see $work/log.txt and $work/findings"
    status=1
  else
    echo "fuzz: $t ran ${ran}s without a finding ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/log.txt" | grep -o '[0-9]*$') runs)"
  fi
done
exit $status
