#!/usr/bin/env bash
# The power-cut test (tests/crash/power_cut.sh) on the program of the build/ci
# tree that the test workflow made (or of the tree named as the first
# argument): ext4, xfs and btrfs at once, each on a loop device. Where the
# machine cannot make the test (no root, no loop devices, a data write-back
# that comes too soon), it says why and the step passes.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/ci}
if [ ! -f "$build/CMakeCache.txt" ]; then
  [ "$build" = build/ci ] || { echo "crash: no build tree $build"; exit 1; }
  cmake --preset ci >/dev/null
fi
cmake --build "$build" --target tirvokal >/dev/null
status=0
bash tests/crash/power_cut.sh "$build/tirvokal" || status=$?
[ "$status" -eq 77 ] && exit 0
exit "$status"
