#!/usr/bin/env bash
# A screen buffer taller than its window, as a console's buffer usually is:
# tirvokal.exe prints more rows than the window has, so the window moves down
# through the buffer. What the terminal then shows (a tmux pane of 40 columns
# and 10 rows) must be the rows of the buffer that the window covers, as
# read back from the console.
#
# tall_buffer_test.sh WINE_RUN WINE SCREEN_DUMP PROGRAM
# (WINE_RUN: cmake/mingw-wine-run.sh, which makes Wine's prefix first)
set -euo pipefail
wine_run=$1 wine=$2 screen_dump=$3 program=$4

if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed: no console window to test on"
  exit 77
fi
# A server of our own, also when the tests run inside a tmux session.
unset TMUX
scratch=$(mktemp -d)
socket="tirvokal-tall-$$"
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

printf 'a x = x\n' >"$scratch/data.txt"
# Nothing more is written to the pane once the dump is taken.
cat >"$scratch/run.sh" <<SCRIPT
cd "$scratch"
sh "$wine_run" "$wine" "$screen_dump" --rows 60 screen.txt "$program" data.txt x = L R 2>dump.log
echo \$? >done
sleep 60
SCRIPT

tmux -L "$socket" -f /dev/null new-session -d -x 40 -y 10 "bash '$scratch/run.sh'"
for _ in $(seq 600); do
  [ -e "$scratch/done" ] && break
  sleep 0.1
done
[ -e "$scratch/done" ] || { echo "the program did not end within 60 s"; exit 1; }
if [ "$(cat "$scratch/done")" != 0 ]; then
  echo "screen_dump failed:"
  cat "$scratch/dump.log"
  exit 1
fi
sleep 0.5 # the terminal catches up with the console
tmux -L "$socket" capture-pane -p | sed 's/ *$//' >"$scratch/pane.txt"

read -r _ _ _ _ _ _ _ _ _ left top right bottom <"$scratch/screen.txt"
if [ "$top" -eq 0 ]; then
  echo "the window never moved: $(head -n 1 "$scratch/screen.txt")"
  exit 1
fi
# The dump's rows start on its second line; the window covers top..bottom.
sed -n "$((top + 2)),$((bottom + 2))p" "$scratch/screen.txt" >"$scratch/window.txt"
if ! diff -u "$scratch/window.txt" "$scratch/pane.txt"; then
  echo "the terminal shows other rows than the window covers (- window, + terminal)"
  exit 1
fi
echo "tall buffer: the terminal shows the rows $top to $bottom that the window covers"
