#!/usr/bin/env bash
# The fuzz targets: built with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in their own tree (the fuzz preset, build/fuzz),
# then each run for a bounded time, starting from its seed corpus under
# fuzz/corpus/TARGET (which also holds every input that once failed). Any
# finding fails the step; the failing input is kept under build/fuzz/findings.
#
#   FUZZ_SECONDS=N   seconds per target (default 12)
#   bash .ci/steps/30-fuzz.sh [TARGET...]   only these targets
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
seconds=${FUZZ_SECONDS:-12}
build=build/fuzz
findings=$repo/$build/findings

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(parameters reader rewrite program)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"

failed=()
for target in "${targets[@]}"; do
  fuzzer=$repo/$build/fuzz/fuzz_$target
  seeds=$repo/fuzz/corpus/$target
  [ -x "$fuzzer" ] || { echo "fuzz: no fuzzer $fuzzer"; exit 1; }
  [ -d "$seeds" ] || { echo "fuzz: no seed corpus $seeds"; exit 1; }
  # New inputs go to a scratch corpus; the seeds stay as they are. Paths are
  # absolute, as some targets change their working directory.
  mkdir -p "$work/$target"
  log=$work/$target.log
  status=0
  TMPDIR=$work ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$work/$target" "$seeds" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target FAILED (status $status) after ${runs:-?} runs:"
    grep -v -E '^#[0-9]+' "$log" | tail -60
    failed+=("$target")
  else
    echo "fuzz: $target: ${runs:-?} runs in ${seconds}s, no finding"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}; inputs in $build/findings (add each to fuzz/corpus/TARGET once fixed)"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no finding"
