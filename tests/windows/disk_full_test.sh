#!/usr/bin/env bash
# A full disk under tirvokal.exe: in a file system of 256 KiB (a tmpfs, so
# root is needed to mount it) the output cannot be written whole. The run
# ends with the output line and status 1, the old tirvokal.out is kept and
# no temporary file is left.
#
# disk_full_test.sh WINE_RUN WINE PROGRAM
# (WINE_RUN: cmake/mingw-wine-run.sh, which makes Wine's prefix first)
set -euo pipefail
wine_run=$1 wine=$2 program=$3

scratch=$(mktemp -d)
mounted=
cleanup() {
  cd /
  [ -z "$mounted" ] || umount "$scratch/small" || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$scratch/small"
if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size=256k tmpfs "$scratch/small" 2>/dev/null; then
  echo "no small file system can be mounted here (needs root)"
  exit 77
fi
mounted=yes
cd "$scratch/small"
{ yes 'a x = x a x = x a x = x a x = x a x = x' || true; } | head -c 200000 >data.txt
printf 'old\r\n' >tirvokal.out

status=0
sh "$wine_run" "$wine" "$program" data.txt x = LLLL RRRR >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
fail() {
  echo "disk full: $*"
  exit 1
}
[ "$status" = 1 ] || fail "status $status instead of 1"
[ ! -s "$scratch/stderr" ] || fail "something went to stderr: $(cat "$scratch/stderr")"
last=$(tr -d '\r' <"$scratch/stdout" | tail -n 1)
[ "$last" = "The output file tirvokal.out can't be written: No space left on device. STOP." ] ||
  fail "last console line: $last"
[ "$(cat tirvokal.out)" = $'old\r' ] || fail "the old tirvokal.out was not kept"
left=$(ls -A | grep -v -x -e data.txt -e tirvokal.out || true)
[ -z "$left" ] || fail "left behind: $left"
echo "disk full: the output line, status 1, the old file kept, nothing left"
