#!/usr/bin/env bash
# The console-window layer on a real console: Wine gives a console program
# in a terminal a console window, here a tmux pane of 30 columns and 14 rows.
# tirvokal.exe runs in it with parameters that hold a TAB, a BS that falls on
# column 0 after a wrap, a BEL (which takes no column) and lines longer than
# the width, and prints more rows than the window has; then the screen buffer
# is read back and compared with the expected screen.
#
# console_window_test.sh WINE_RUN WINE SCREEN_DUMP PROGRAM EXPECTED
# (WINE_RUN: cmake/mingw-wine-run.sh, which makes Wine's prefix first)
set -euo pipefail
wine_run=$1 wine=$2 screen_dump=$3 program=$4 expected=$5

if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed: no console window to test on"
  exit 77
fi
# A server of our own, also when the tests run inside a tmux session.
unset TMUX
scratch=$(mktemp -d)
socket="tirvokal-console-$$"
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

printf 's\tx = s\tx\n' >"$scratch/in.txt"
cat >"$scratch/run.sh" <<SCRIPT
cd "$scratch"
sh "$wine_run" "$wine" "$screen_dump" screen.txt "$program" in.txt \$'s\\tx' = \$'xxxxxxxxxxxxxxxxxxxxx\\bY' $'after\a that is longer than the width' 2>dump.log
echo \$? >done
SCRIPT

tmux -L "$socket" -f /dev/null new-session -d -x 30 -y 14 "bash '$scratch/run.sh'"
for _ in $(seq 600); do
  [ -e "$scratch/done" ] && break
  sleep 0.1
done
if [ ! -e "$scratch/done" ]; then
  echo "the program did not end within 60 s"
  exit 1
fi
if [ "$(cat "$scratch/done")" != 0 ]; then
  echo "screen_dump failed:"
  cat "$scratch/dump.log"
  exit 1
fi
if ! diff -u "$expected" "$scratch/screen.txt"; then
  echo "the screen differs from the expected one (- expected, + read back)"
  exit 1
fi
echo "console window: the screen read back is the expected one"
