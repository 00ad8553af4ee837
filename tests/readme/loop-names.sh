#!/usr/bin/env bash
# loop-names.sh README PROGRAM [EMULATOR...]
#
# The README's loop over many files ("Many files" under Recipes), run as
# written on names that the program's splitting of its parameters or a
# command's options would misread: an apostrophe (beside a file named as the
# part in front of it, which a misread name would rewrite), a blank, both, a
# leading apostrophe or `-`, bytes 80-FF. Every file must get its own output
# and nothing else may change. Then once more with an empty file among them:
# the loop must print that file's name and the run's message and stop there.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 README PROGRAM [EMULATOR...]" >&2; exit 2; }
readme=$1 program=$(realpath "$2")
shift 2
emulator=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
{
  echo '#!/bin/sh'
  printf 'exec'
  printf ' %q' "${emulator[@]}" "$program"
  echo ' "$@"'
} >"$work/bin/tirvokal"
chmod 755 "$work/bin/tirvokal"

# The block's commands; its first one makes the example's files, of which
# only the scratch directory's assignment is kept.
mapfile -t commands < <(awk '
  /^\*\*Many files\.\*\*/ { seen = 1 }
  seen && /^```console$/ { in_block = 1; next }
  in_block && /^```$/ { exit }
  in_block && /^(\$|>) / { print substr($0, 3) }
' "$readme")
[ ${#commands[@]} -gt 1 ] || { echo "no \"Many files\" example in $readme"; exit 1; }
scratch=$(grep -o 'work=.*' <<<"${commands[0]}") || { echo "the example makes no scratch directory: ${commands[0]}"; exit 1; }
loop=$(printf '%s\n' "${commands[@]:1}" | sed '/^cat /,$d')

names=("it's.txt" "a b.txt" "it's a b.txt" "'q.txt" "''.txt" "-b.txt" "--.txt" $'\x80\xff.txt' $'caf\xe9 it\'s.txt')
decoys=(it a $'caf\xe9')

# run DIR: the loop in DIR; prints what it printed.
run() {
  printf '%s\n%s\n' "$scratch" "$loop" >"$work/loop.sh"
  (cd "$1" && env -i PATH="$work/bin:/usr/bin:/bin" HOME="$1" LC_ALL=C.UTF-8 bash --norc --noprofile "$work/loop.sh" 2>&1)
}
# prepare DIR [EMPTY]: the named files, each with a line of its own number,
# the decoys, and EMPTY as an empty file.
prepare() {
  mkdir "$1"
  local i
  for i in "${!names[@]}"; do printf 'x = x %d\n' "$i" >"$1/${names[i]}"; done
  for i in "${decoys[@]}"; do printf 'decoy\n' >"$1/$i"; done
  [ $# -lt 2 ] || : >"$1/$2"
}
failed=0
fail() {
  echo "$*"
  failed=1
}
check_decoys() {
  local d
  for d in "${decoys[@]}"; do
    [ "$(cat -- "$1/$d")" = decoy ] || fail "the loop changed the file $(printf %q "$d")"
  done
}

dir=$work/all
prepare "$dir"
said=$(run "$dir") || fail "the loop failed (status $?)"
[ -z "$said" ] || fail "the loop printed: $said"
for i in "${!names[@]}"; do
  out=$dir/${names[i]}.out
  if [ "$(cat -- "$out" 2>/dev/null)" != "L = R $i"$'\r' ]; then
    fail "$(printf %q "${names[i]}") gave no output or a wrong one: $(printf %q "$(cat -- "$out" 2>/dev/null)")"
  fi
done
check_decoys "$dir"
kept=()
for f in "${names[@]}" "${names[@]/%/.out}" "${decoys[@]}"; do kept+=(-e "$f"); done
extra=$(cd "$dir" && ls -A | LC_ALL=C grep -v -F -x "${kept[@]}" || true)
[ -z "$extra" ] || fail "the loop left: $extra"

# An empty file in the middle of the names' order stops the loop.
dir=$work/stop
empty="it's empty.txt"
prepare "$dir" "$empty"
mapfile -t order < <(cd "$dir" && env -i LC_ALL=C.UTF-8 bash --norc -c 'printf "%s\n" *.txt')
said=$(run "$dir") || true
[ "$said" = "$empty: The input file input doesn't exist or is empty. STOP." ] ||
  fail "with an empty file, the loop printed: $said"
before=1
for f in "${order[@]}"; do
  [ "$f" != "$empty" ] || { before=0; continue; }
  if [ "$before" = 1 ] && [ ! -f "$dir/$f.out" ]; then
    fail "$(printf %q "$f") comes before the empty file and has no output"
  elif [ "$before" = 0 ] && [ -e "$dir/$f.out" ]; then
    fail "$(printf %q "$f") comes after the empty file, yet the loop went on to it"
  fi
done
check_decoys "$dir"

[ "$failed" = 0 ] || exit 1
echo "the README's loop rewrote ${#names[@]} odd names each into its own output and stopped at an empty file"
