#!/usr/bin/env bash
# clang-tidy over src/ with the checks of .clang-tidy, using the compile
# commands of the build/ci tree that the test workflow made (or of the tree
# named as the first argument). Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/ci}
if [ ! -f "$build/compile_commands.json" ]; then
  [ "$build" = build/ci ] || { echo "tidy: no $build/compile_commands.json"; exit 1; }
  cmake --preset ci >/dev/null
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -p "$build" -quiet -j "$(nproc)" "$PWD/src/" >"$log" 2>&1 || status=$?
# Keep the findings, drop the colours and the per-file chatter.
sed -e 's/\x1b\[[0-9;]*m//g' "$log" |
  grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^clang-tidy-?[0-9]* |^Running clang-tidy|^Enabled checks:|^$' || true
if [ "$status" -ne 0 ]; then
  echo "tidy: findings in src/ (see above)"
  exit 1
fi
echo "tidy: src/ is clean"
