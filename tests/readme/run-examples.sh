#!/usr/bin/env bash
# run-examples.sh README PROGRAM [EMULATOR...]
#
# Runs the examples of the README and compares what they print with what the
# README shows. Every ```console block is one example: lines that begin with
# "$ " are commands (a line that begins with "> " continues the one before),
# the other lines are what the commands print, standard error included, as a
# terminal shows it: a CR in front of an LF is not seen (every console line of
# the program ends in CR LF), any other CR is. Each block runs in bash in a fresh, empty
# directory, with `tirvokal` on PATH standing for PROGRAM (behind EMULATOR,
# for a cross build). Run as root, the examples run as the user nobody, as a
# reader without privileges would (file permissions count); with no place
# that user can reach, the test is skipped (status 77).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 README PROGRAM [EMULATOR...]" >&2; exit 2; }
readme=$1 program=$2
shift 2
emulator=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/bin"
cp "$program" "$work/bin/tirvokal.program"
chmod 755 "$work/bin/tirvokal.program"
{
  echo '#!/bin/sh'
  printf 'exec'
  printf ' %q' "${emulator[@]}" "$work/bin/tirvokal.program"
  echo ' "$@"'
} >"$work/bin/tirvokal"
chmod 755 "$work/bin/tirvokal"

as_user=()
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  if ! "${as_user[@]}" test -x "$work/bin/tirvokal.program"; then
    echo "skipped: the user nobody cannot reach $work (set TMPDIR to a directory open to all)"
    exit 77
  fi
fi

# The blocks, as NUL-separated pairs of script and expected output.
mapfile -d '' pieces < <(awk '
  /^```console$/ { in_block = 1; script = ""; expected = ""; next }
  in_block && /^```$/ { printf "%s%c%s%c", script, 0, expected, 0; in_block = 0; next }
  in_block && /^\$ / { script = script substr($0, 3) "\n"; next }
  in_block && /^> / { script = script substr($0, 3) "\n"; next }
  in_block { expected = expected $0 "\n" }
' "$readme")
[ ${#pieces[@]} -gt 0 ] || { echo "no console blocks in $readme"; exit 1; }

failed=0
for ((i = 0; i < ${#pieces[@]}; i += 2)); do
  script=${pieces[i]} expected=${pieces[i + 1]}
  dir=$work/example-$((i / 2 + 1))
  mkdir "$dir"
  [ ${#as_user[@]} -eq 0 ] || chown nobody:nogroup "$dir"
  printf '%s' "$script" >"$work/script.sh"
  chmod 644 "$work/script.sh"
  actual=$(cd "$dir" && env -i PATH="$work/bin:/usr/bin:/bin" HOME="$dir" LC_ALL=C.UTF-8 \
    "${as_user[@]}" bash --norc --noprofile "$work/script.sh" 2>&1 </dev/null | sed 's/\r$//'; printf x)
  actual=${actual%x}
  if [ "$actual" != "$expected" ]; then
    failed=$((failed + 1))
    echo "example $((i / 2 + 1)) prints otherwise than the README shows:"
    printf '%s' "$script" | sed 's/^/  $ /'
    diff <(printf '%s' "$expected") <(printf '%s' "$actual") | sed 's/^/  /' || true
  fi
done
examples=$((${#pieces[@]} / 2))
if [ "$failed" -ne 0 ]; then
  echo "$failed of $examples examples failed"
  exit 1
fi
echo "$examples examples of the README print what it shows"
