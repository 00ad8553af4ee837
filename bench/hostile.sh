#!/usr/bin/env bash
# Big and hostile inputs, too slow or too large for CI: a line of 64 MiB, an
# input over 2 GiB (byte counts past 2^31), arguments holding every byte that
# argv can carry, file names with blanks, apostrophes, a leading dash and
# bytes that are not UTF-8, inputs that are a FIFO or a device, and an output
# that is a full device. Prints PASS or FAIL per check; exits 1 on any FAIL.
#
#   bench/hostile.sh               every check (needs about 2.5 GiB of disk, a minute or two)
#   bench/hostile.sh --no-big      without the 2 GiB input
#
# TIRVOKAL=path/to/tirvokal takes that binary instead of building the release
# preset. HOSTILE_DIR=dir puts the scratch files there (default build/hostile,
# removed at the end).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
big=1
for argument in "$@"; do
  case $argument in
    --no-big) big=0 ;;
    *) echo "usage: bench/hostile.sh [--no-big]" >&2; exit 2 ;;
  esac
done

if [ -z "${TIRVOKAL:-}" ]; then
  (cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release --target tirvokal >/dev/null)
  TIRVOKAL=$repo/build/release/tirvokal
fi
program=$(cd "$(dirname "$TIRVOKAL")" && pwd)/$(basename "$TIRVOKAL")
scratch=${HOSTILE_DIR:-$repo/build/hostile}
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
report() { # report NAME OK [DETAIL]
  if [ "$2" = 1 ]; then
    echo "PASS $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1${3:+: $3}"
    failed=$((failed + 1))
  fi
}

# run DIR ARGUMENT...: the program in DIR; its console goes to DIR.console
# (outside DIR), its standard error to DIR.err, its status to $status.
run() {
  local dir=$1
  shift
  status=0
  (cd "$dir" && timeout 600 "$program" "$@" >"$dir.console" 2>"$dir.err" </dev/null) || status=$?
}

last_line() { tail -n 1 "$1" | tr -d '\r'; }
summary_value() { grep -a "^$2" "$1" | head -n 1 | sed 's/^[^:]*: *//; s/\r$//'; }

# ---------------------------------------------------------------- a line of 64 MiB
dir=$scratch/long_line
mkdir -p "$dir"
size=$((64 * 1024 * 1024))
{ head -c "$size" /dev/zero | tr '\0' a; printf 'x = x\n'; } >"$dir/data.txt"
run "$dir" data.txt x = L R
ok=1
detail=
[ "$status" -eq 0 ] || { ok=0; detail="status $status"; }
out_size=$(stat -c %s "$dir/tirvokal.out" 2>/dev/null || echo 0)
[ "$out_size" -eq $((size + 7)) ] || { ok=0; detail="output of $out_size bytes, expected $((size + 7))"; }
if [ "$ok" = 1 ] && ! cmp -s "$dir/tirvokal.out" <(head -c "$size" /dev/zero | tr '\0' a; printf 'L = R\r\n'); then
  ok=0
  detail="output bytes differ"
fi
report "a line of 64 MiB is read and rewritten whole" "$ok" "$detail"
rm -rf "$dir"

# ---------------------------------------------------------------- over 2 GiB
if [ "$big" = 1 ]; then
  dir=$scratch/over_2_gib
  mkdir -p "$dir"
  # A sparse file of 2150 lines of 1 MiB: "x = x", zeros (holes), LF. Its
  # size and every offset past line 2048 are beyond 2^31.
  lines=2150
  line=$((1024 * 1024))
  perl -e '
    my ($name, $lines, $line) = @ARGV;
    open(my $f, ">", $name) or die "$name: $!";
    binmode $f;
    for my $i (0 .. $lines - 1) {
      seek($f, $i * $line, 0) or die; print $f "x = x";
      seek($f, ($i + 1) * $line - 1, 0) or die; print $f "\n";
    }
    close($f) or die;' "$dir/data.txt" "$lines" "$line"
  run "$dir" data.txt x = L R
  ok=1
  detail=
  [ "$status" -eq 0 ] || { ok=0; detail="status $status"; }
  expected_size=$((lines * (line + 1)))
  out_size=$(stat -c %s "$dir/tirvokal.out" 2>/dev/null || echo 0)
  [ "$out_size" -eq "$expected_size" ] || { ok=0; detail="output of $out_size bytes, expected $expected_size"; }
  [ "$(summary_value "$dir.console" 'Lines total:')" = "$lines" ] || { ok=0; detail="lines total $(summary_value "$dir.console" 'Lines total:')"; }
  [ "$(summary_value "$dir.console" 'Found:')" = $((2 * lines)) ] || { ok=0; detail="found $(summary_value "$dir.console" 'Found:')"; }
  if [ "$ok" = 1 ] && ! cmp -s "$dir/tirvokal.out" <(perl -e '
      my ($lines, $line) = @ARGV;
      my $record = "L = R" . ("\0" x ($line - 6)) . "\r\n";
      print $record for 1 .. $lines;' "$lines" "$line"); then
    ok=0
    detail="output bytes differ"
  fi
  report "an input of $(((lines * line) >> 20)) MiB (over 2 GiB) is read whole, output size exact" "$ok" "$detail"
  rm -rf "$dir"
fi

# ---------------------------------------------------------------- every argv byte
dir=$scratch/argv_bytes
mkdir -p "$dir"
bad=()
for value in $(seq 1 255); do
  byte=$(printf "\\$(printf %03o "$value")_")
  byte=${byte%_}
  # The blank and the apostrophe separate parameters; they are tested apart.
  [ "$value" -eq 32 ] || [ "$value" -eq 39 ] && continue
  printf 'x%s=%sy\n' "$byte" "$byte" >"$dir/data.txt"
  rm -f "$dir/tirvokal.out"
  run "$dir" data.txt "$byte" = L "R${byte}R"
  echo_search=$(grep -a -c -F "Search: '${byte}'" "$dir.console" || true)
  echo_after=$(grep -a -c -F "After:  'R${byte}R'" "$dir.console" || true)
  if [ "$status" -ne 0 ] || [ -s "$dir.err" ]; then
    bad+=("$value:status-$status")
  elif [ "$value" -ne 10 ] && [ "$value" -ne 13 ] && { [ "$echo_search" -ne 1 ] || [ "$echo_after" -ne 1 ]; }; then
    bad+=("$value:echo")
  fi
  case $value in
    # Line ends, the data end, the decision byte and the bytes around the
    # occurrences: each changes the expected line; the echo covers them.
    10 | 13 | 26 | 61 | 120 | 121) ;;
    *)
      if ! cmp -s "$dir/tirvokal.out" <(printf 'xL=R%sRy\r\n' "$byte"); then
        bad+=("$value:output")
      fi
      ;;
  esac
done
report "every byte 1..255 (but blank and apostrophe) as a parameter" "$([ ${#bad[@]} -eq 0 ] && echo 1 || echo 0)" "${bad[*]:-}"

all_bytes=$(perl -e 'print map { chr } 1 .. 255')
printf 'a x = x\n' >"$dir/data.txt"
run "$dir" data.txt x = L "$all_bytes"
ok=1
[ "$status" -eq 0 ] || ok=0
cmp -s "$dir/tirvokal.out" <(printf 'a L = %s\r\n' "$all_bytes") || ok=0
perl -0777 -e 'my ($all, $console) = @ARGV; open(my $f, "<", $console) or die; my $text = <$f>;
  exit(index($text, "After:  \x27$all\x27\r\n") >= 0 ? 0 : 1)' "$all_bytes" "$dir.console" || ok=0
report "one argument holding every byte 1..255 becomes after" "$ok" "status $status"
rm -rf "$dir"

# ---------------------------------------------------------------- file names
dir=$scratch/names
mkdir -p "$dir"
check_name() { # check_name DESCRIPTION NAME ARGUMENT
  printf 'x = x\n' >"$dir/$2"
  rm -f "$dir/tirvokal.out"
  run "$dir" "$3" x = L R
  local ok=1
  [ "$status" -eq 0 ] || ok=0
  cmp -s "$dir/tirvokal.out" <(printf 'L = R\r\n') || ok=0
  grep -a -q -F "File:   '$2'" "$dir.console" || ok=0
  report "a file name with $1" "$ok" "status $status, last line $(last_line "$dir.console")"
  rm -f "$dir/$2"
}
check_name "blanks" "my data file.txt" "'my data file.txt'"
check_name "an apostrophe" "it's.txt" "it's.txt"
check_name "a leading dash" "-data.txt" "-data.txt"
check_name "a leading double dash" "--help.txt" "--help.txt"
check_name "bytes that are not UTF-8" $'\xff\xfe\x80 data.txt' $'\'\xff\xfe\x80 data.txt\''
check_name "a tab and control bytes" $'tab\there\x01\x7f.txt' $'tab\there\x01\x7f.txt'
# A blank and an apostrophe in one name cannot be written: the name stops at the blank.
printf 'x\n' >"$dir/it's here.txt"
run "$dir" "it's here.txt" x = L R
report "a name with a blank and an apostrophe is cut at the blank" \
  "$([ "$status" -eq 1 ] && [ "$(last_line "$dir.console")" = "The input file it's doesn't exist or is empty. STOP." ] && echo 1 || echo 0)" \
  "status $status, last line $(last_line "$dir.console")"
rm -rf "$dir"

# ---------------------------------------------------------------- FIFO and devices
dir=$scratch/special
mkdir -p "$dir"
mkfifo "$dir/fifo"
check_refused() { # check_refused DESCRIPTION NAME
  local started=$SECONDS
  printf 'old\r\n' >"$dir/tirvokal.out"
  run "$dir" "$2" x = L R
  local ok=1
  [ "$status" -eq 1 ] || ok=0
  [ "$(last_line "$dir.console")" = "The input file $2 doesn't exist or is empty. STOP." ] || ok=0
  [ $((SECONDS - started)) -le 2 ] || ok=0
  cmp -s "$dir/tirvokal.out" <(printf 'old\r\n') || ok=0
  report "$1 as input fails fast with the missing-input line" "$ok" \
    "status $status after $((SECONDS - started)) s, last line $(last_line "$dir.console")"
}
check_refused "a FIFO without a writer" fifo
# A writer that holds the FIFO open and never writes.
sleep 30 >"$dir/fifo" &
writer=$!
check_refused "a FIFO with a silent writer" fifo
kill "$writer" 2>/dev/null || true
wait "$writer" 2>/dev/null || true
check_refused "/dev/zero" /dev/zero
check_refused "/dev/null" /dev/null
check_refused "a directory" .

printf 'x = x\n' >"$dir/data.txt"
rm -f "$dir/tirvokal.out"
ln -s /dev/full "$dir/tirvokal.out"
run "$dir" data.txt x = L R
report "an output linked to /dev/full fails with the output line" \
  "$([ "$status" -eq 1 ] && [ "$(last_line "$dir.console")" = "The output file tirvokal.out can't be written: No space left on device. STOP." ] && [ -L "$dir/tirvokal.out" ] && echo 1 || echo 0)" \
  "status $status, last line $(last_line "$dir.console")"

echo "hostile: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
