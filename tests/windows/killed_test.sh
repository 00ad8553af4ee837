#!/usr/bin/env bash
# tirvokal.exe ended by taskkill /F while it writes its output, as End task
# ends it: the system closes its files, and the temporary file, which
# carries a delete disposition until it is named, goes with them; the old
# tirvokal.out is kept. The input is a FIFO whose writer holds it open, so
# the run waits with its temporary file made for as long as the test wants.
#
# killed_test.sh WINE_RUN WINE PROGRAM
# (WINE_RUN: cmake/mingw-wine-run.sh, which makes Wine's prefix first)
set -euo pipefail
wine_run=$1 wine=$2 program=$3

scratch=$(mktemp -d)
writer=
run=
cleanup() {
  [ -z "$writer" ] || kill "$writer" 2>/dev/null || true
  [ -z "$run" ] || kill "$run" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "killed: $*"
  exit 1
}
cd "$scratch"
mkfifo in.fifo
printf 'old\r\n' >tirvokal.out
# The writer gives one line and keeps the FIFO open.
{ printf 'a x = x\n'; exec sleep 60; } >in.fifo &
writer=$!
sh "$wine_run" "$wine" "$program" in.fifo x = L R >stdout.log 2>stderr.log &
run=$!

temporary=
for _ in $(seq 400); do
  temporary=$(ls -A | grep '^\.tirvokal\.' || true)
  [ -n "$temporary" ] && break
  kill -0 "$run" 2>/dev/null || fail "the program ended before its temporary file appeared: $(tr -d '\r' <stdout.log | tail -n 1)"
  sleep 0.05
done
[ -n "$temporary" ] || fail "no temporary file appeared while the program ran"
# The process's id is in the temporary file's name (.tirvokal.ID....).
id=$(sed -n 's/^\.tirvokal\.\([0-9]*\)\..*/\1/p' <<<"$temporary")
[ -n "$id" ] || fail "no process id in $temporary"
sh "$wine_run" "$wine" taskkill /F /PID "$id" >/dev/null 2>&1 </dev/null || true
for _ in $(seq 200); do
  kill -0 "$run" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$run" 2>/dev/null && fail "the program did not end after taskkill /F"
run=
left=$(ls -A | grep -v -x -e in.fifo -e tirvokal.out -e stdout.log -e stderr.log || true)
[ -z "$left" ] || fail "left behind after taskkill /F: $left"
[ "$(cat tirvokal.out)" = $'old\r' ] || fail "the old tirvokal.out was not kept: $(cat -A tirvokal.out)"
echo "taskkill /F: the program ended and its temporary file $temporary went with it"
