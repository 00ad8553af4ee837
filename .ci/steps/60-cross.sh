#!/usr/bin/env bash
# The other architectures: the test suite, unit and end-to-end, each test
# once (the presets leave out the reruns with other run shapes and vector
# levels), built with Debian's cross compilers and run under qemu-user, for
# s390x (64-bit, big-endian) and arm64 (no x86 vector kernels): the
# cross-s390x and cross-arm64 presets (toolchains in cmake/, trees
# build/cross-ARCH). The two run side by side, each with half the cores.
#
#   bash .ci/steps/60-cross.sh [ARCH...]   only these (s390x, arm64)
set -euo pipefail
cd "$(dirname "$0")/../.."

architectures=("$@")
if [ ${#architectures[@]} -eq 0 ]; then
  architectures=(s390x arm64)
fi
jobs=$(( $(nproc) / ${#architectures[@]} ))
[ "$jobs" -ge 1 ] || jobs=1
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# cross ARCH: configure, build and test one architecture; its output to a log.
cross() {
  local preset=cross-$1
  cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j "$jobs" &&
    ctest --preset "$preset" -j "$jobs"
}

pids=()
for arch in "${architectures[@]}"; do
  case $arch in
  s390x | arm64) ;;
  *)
    echo "cross: no preset for $arch"
    exit 1
    ;;
  esac
  start=$(date +%s)
  (
    status=0
    cross "$arch" >"$logs/$arch.log" 2>&1 || status=$?
    echo "$status $(( $(date +%s) - start ))" >"$logs/$arch.status"
  ) &
  pids+=($!)
done
wait "${pids[@]}" || true

failed=()
for arch in "${architectures[@]}"; do
  read -r status seconds <"$logs/$arch.status"
  summary=$(grep -E '^[0-9]+% tests passed' "$logs/$arch.log" | tail -n 1 || true)
  if [ "$status" -ne 0 ]; then
    echo "cross: $arch FAILED (status $status, ${seconds}s):"
    grep -v -E '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed )|^\[[0-9]+/[0-9]+\] ' "$logs/$arch.log" | tail -80
    failed+=("$arch")
  else
    echo "cross: $arch: ${summary:-no test summary} (${seconds}s)"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "cross: failed on ${failed[*]}"
  exit 1
fi
echo "cross: ${architectures[*]}: every test passed under qemu-user"
