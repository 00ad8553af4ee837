#!/usr/bin/env bash
# Memcheck over the release program: a completed run and each way a run can
# stop (the usage, too few parameters, a missing or empty input, an output
# that cannot be written, and read, write and rename failures injected by the
# tests' fault library) must show no invalid access, no definite or indirect
# leak and no descriptor left open, and end with the status the run calls for.
# Uses the program of the build/ci tree that the test workflow made (or of the
# tree named as the first argument).
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
build=${1:-build/ci}
if [ ! -f "$build/CMakeCache.txt" ]; then
  [ "$build" = build/ci ] || { echo "valgrind: no build tree $build"; exit 1; }
  cmake --preset ci >/dev/null
fi
cmake --build "$build" --target tirvokal tirvokal_faults >/dev/null
program=$repo/$build/tirvokal
faults=$repo/$build/tests/faults/libtirvokal_faults.so

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
runs=0

# Whether memcheck lists a descriptor above 2 open at exit that the program
# opened itself (not one it inherited).
opened_by_program() {
  awk '/Open (file descriptor|AF_UNIX socket) [0-9]+:/ { split($0, f, "descriptor |socket |:"); n = f[2] + 0; pending = n > 2; next }
       pending && /<inherited from parent>/ { pending = 0; next }
       pending { found = 1; pending = 0 }
       END { exit found ? 0 : 1 }' "$1"
}

# check NAME STATUS [ENV=VALUE...] -- ARGUMENT...: one run in a fresh
# directory holding data.txt, an empty file and an earlier tirvokal.out.
check() {
  local name=$1 want=$2
  shift 2
  local environment=()
  while [ "$1" != -- ]; do
    environment+=("$1")
    shift
  done
  shift
  local dir=$scratch/$name
  mkdir -p "$dir"
  printf 'a x = x\r\nx\n%s\nlast x' "$(head -c 3000 /dev/zero | tr '\0' x)" >"$dir/data.txt"
  : >"$dir/empty.txt"
  # UTF-16LE behind its mark, an odd last byte behind its last line.
  printf '\377\376x\0 \0=\0 \0x\0\r\0\n\0x\0!' >"$dir/utf16.txt"
  printf 'old\r\n' >"$dir/tirvokal.out"
  [ "$name" = unwritable ] && rm "$dir/tirvokal.out" && mkdir "$dir/tirvokal.out"
  local log=$scratch/$name.log status=0
  (cd "$dir" && env "${environment[@]}" valgrind -q --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect --track-fds=yes \
    --log-file="$log" "$program" "$@" >/dev/null 2>"$scratch/$name.err") || status=$?
  runs=$((runs + 1))
  local problem=
  if [ "$status" -ne "$want" ]; then
    problem="status $status, expected $want"
  elif [ -s "$scratch/$name.err" ]; then
    problem="wrote to standard error"
  elif opened_by_program "$log"; then
    problem="left a descriptor open"
  fi
  if [ -n "$problem" ]; then
    echo "valgrind: $name: $problem"
    cat "$log" "$scratch/$name.err"
    failed=$((failed + 1))
  fi
}

check completed 0 -- data.txt x = L R
check utf16 0 -- utf16.txt x = L R
check utf16_not_utf8 1 -- utf16.txt x = $'\xff' R
check help 0 -- --help
check usage 1 --
check too_few 1 -- data.txt x =
check missing_input 1 -- no.txt x = L R
check empty_input 1 -- empty.txt x = L R
check unwritable 1 -- data.txt x = L R
check read_fails 1 LD_PRELOAD="$faults" TIRVOKAL_FAULT_CALL=read TIRVOKAL_FAULT_ERRNO=EIO -- data.txt x = L R
check write_fails 1 LD_PRELOAD="$faults" TIRVOKAL_FAULT_CALL=write TIRVOKAL_FAULT_ERRNO=ENOSPC -- data.txt x = L R
check rename_fails 1 LD_PRELOAD="$faults" TIRVOKAL_FAULT_CALL=rename TIRVOKAL_FAULT_ERRNO=EACCES -- data.txt x = L R
check console_fails 0 LD_PRELOAD="$faults" TIRVOKAL_FAULT_CALL=console TIRVOKAL_FAULT_TIMES=0 -- data.txt x = L R

if [ "$failed" -ne 0 ]; then
  echo "valgrind: $failed of $runs runs failed"
  exit 1
fi
echo "valgrind: $runs runs, no error, no leak, no descriptor left open"
