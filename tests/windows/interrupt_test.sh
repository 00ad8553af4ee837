#!/usr/bin/env bash
# Ctrl+C typed into the console window while tirvokal.exe writes its output:
# the program ends, the temporary file beside tirvokal.out is gone and no
# tirvokal.out appears. The console is a tmux pane that Wine gives the
# program; the key goes in once the temporary file exists.
#
# interrupt_test.sh WINE_RUN WINE PROGRAM
# (WINE_RUN: cmake/mingw-wine-run.sh, which makes Wine's prefix first)
set -euo pipefail
wine_run=$1 wine=$2 program=$3

if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed: no console window to test on"
  exit 77
fi
# A server of our own, also when the tests run inside a tmux session.
unset TMUX
scratch=$(mktemp -d)
socket="tirvokal-interrupt-$$"
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Large enough that the run lasts well beyond the moment the key arrives.
{ yes 'a x = x a x = x a x = x a x = x a x = x a x = x a x = x' || true; } | head -c 600000000 >"$scratch/big.txt"
cat >"$scratch/run.sh" <<SCRIPT
cd "$scratch"
sh "$wine_run" "$wine" "$program" big.txt x = L R 2>stderr.log
echo \$? >done
SCRIPT

tmux -L "$socket" -f /dev/null new-session -d -x 60 -y 12 "bash '$scratch/run.sh'; sleep 60"
temporary=
for _ in $(seq 600); do
  temporary=$(cd "$scratch" && ls -A | grep '^\.tirvokal\.' || true)
  [ -n "$temporary" ] && break
  [ -e "$scratch/done" ] && break
  sleep 0.05
done
if [ -z "$temporary" ]; then
  echo "no temporary file appeared while the program ran"
  exit 1
fi
tmux -L "$socket" send-keys C-c
for _ in $(seq 600); do
  [ -e "$scratch/done" ] && break
  sleep 0.1
done
[ -e "$scratch/done" ] || { echo "the program did not end after Ctrl+C"; exit 1; }
left=$(cd "$scratch" && ls -A | grep -v -x -e big.txt -e run.sh -e done -e stderr.log || true)
if [ -n "$left" ]; then
  echo "left behind after Ctrl+C: $left"
  exit 1
fi
echo "Ctrl+C: the program ended and removed $temporary"
