#!/usr/bin/env bash
# Runs the Windows CI step as a new machine does, by hand (CI runs it once):
# in fresh clones of this checkout's commit, each with a build tree and a
# Wine prefix that nothing made before, the step twice in a row. The first
# run is the one a new machine makes and must pass as the second does.
#
#   bash tools/windows-fresh-check.sh [CLONES]      two clones unless told
#   CPUS=0,1 bash tools/windows-fresh-check.sh      on those processors only
#                                                   (a small, busy machine)
# The clones go under build/fresh-check and are removed when they pass.
set -euo pipefail
cd "$(dirname "$0")/.."
clones=${1:-2}
commit=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "windows-fresh-check: uncommitted changes are not in the clones"
pinned=()
if [ -n "${CPUS:-}" ]; then
  pinned=(taskset -c "$CPUS")
fi
root=$PWD/build/fresh-check
mkdir -p "$root"
for clone in $(seq 1 "$clones"); do
  tree=$root/$clone
  rm -rf "$tree"
  git clone -q --no-checkout . "$tree"
  git -C "$tree" checkout -q --detach "$commit"
  for run in 1 2; do
    log=$root/$clone-run$run.log
    started=$(date +%s)
    if ! (cd "$tree" && "${pinned[@]}" bash .ci/steps/70-windows.sh) >"$log" 2>&1; then
      echo "windows-fresh-check: clone $clone, run $run failed; its log: $log"
      tail -n 30 "$log"
      exit 1
    fi
    echo "windows-fresh-check: clone $clone, run $run passed in $(($(date +%s) - started)) s"
  done
  rm -rf "$tree" "$root/$clone"-run?.log
done
echo "windows-fresh-check: the Windows step passed $clones fresh clones twice each"
