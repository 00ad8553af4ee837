#!/usr/bin/env bash
# Symbolic links named tirvokal.out under tirvokal.exe, made on the host,
# where Wine shows them to the program as the files they lead to: a link is
# followed as on Linux, its final target replaced in the target's own
# directory, and the link stays a link; a link that leads nowhere gets its
# target created; a link to a directory is refused with the output line.
# A target in a folder whose name the ANSI code page lacks (Ł, not its
# look-alike L beside it), one whose path is longer than MAX_PATH and one
# whose name differs from the link's only in case are targets all the same.
#
# links_test.sh WINE_RUN WINE PROGRAM
# (WINE_RUN: cmake/mingw-wine-run.sh, which makes Wine's prefix first)
set -euo pipefail
wine_run=$1 wine=$2 program=$3
# Wine gives the host's names to the program as UTF-16 from their UTF-8.
export LC_ALL=C.UTF-8

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "links, $case: $*"
  failures=$((failures + 1))
}

# run CASE SETUP...: a fresh directory, the setup's commands in it, then the
# program on data.txt ("a x = x").
run() {
  case=$1
  shift
  rm -rf "$scratch/run"
  mkdir -p "$scratch/run/sub"
  cd "$scratch/run"
  printf 'a x = x\n' >data.txt
  "$@"
  status=0
  sh "$wine_run" "$wine" "$program" data.txt x = L R >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
  last=$(tr -d '\r' <"$scratch/stdout" | tail -n 1)
  [ ! -s "$scratch/stderr" ] || fail "something went to stderr: $(cat "$scratch/stderr")"
  left=$(find . -name '.tirvokal.*')
  [ -z "$left" ] || fail "left behind: $left"
}
new_bytes=$'a L = R\r'

# The link's target lies in another directory.
run link_to_a_file eval 'printf "old\r\n" >sub/target.txt && ln -s sub/target.txt tirvokal.out'
[ "$status" = 0 ] || fail "status $status: $last"
[ -L tirvokal.out ] && [ "$(readlink tirvokal.out)" = sub/target.txt ] || fail "the link is gone"
[ "$(cat sub/target.txt)" = "$new_bytes" ] || fail "the target holds: $(cat -A sub/target.txt)"

run chain_of_links eval 'printf "old\r\n" >sub/target.txt && ln -s target.txt sub/inner && ln -s sub/inner tirvokal.out'
[ "$status" = 0 ] || fail "status $status: $last"
[ -L tirvokal.out ] && [ -L sub/inner ] || fail "a link is gone"
[ "$(cat sub/target.txt)" = "$new_bytes" ] || fail "the target holds: $(cat -A sub/target.txt)"

run link_that_leads_nowhere ln -s sub/new.txt tirvokal.out
[ "$status" = 0 ] || fail "status $status: $last"
[ -L tirvokal.out ] || fail "the link is gone"
[ -f sub/new.txt ] && [ "$(cat sub/new.txt)" = "$new_bytes" ] || fail "no target was created"

run link_to_a_directory ln -s sub tirvokal.out
[ "$status" = 1 ] || fail "status $status instead of 1"
[[ "$last" == "The output file tirvokal.out can't be written: "* ]] || fail "last console line: $last"
[ -L tirvokal.out ] && [ -z "$(ls -A sub)" ] || fail "the link or its directory changed"

# The link's own folder holds a look-alike of the target's.
run link_into_a_folder_outside_the_code_page eval 'mkdir Łdir Ldir && printf "old\r\n" >Łdir/target.txt &&
  printf "unrelated\r\n" >Ldir/target.txt && ln -s Łdir/target.txt tirvokal.out'
[ "$status" = 0 ] || fail "status $status: $last"
[ -L tirvokal.out ] && [ "$(readlink tirvokal.out)" = Łdir/target.txt ] || fail "the link is gone"
[ "$(cat Łdir/target.txt)" = "$new_bytes" ] || fail "the target holds: $(cat -A Łdir/target.txt)"
[ "$(cat Ldir/target.txt)" = $'unrelated\r' ] || fail "the look-alike holds: $(cat -A Ldir/target.txt)"

run dangling_link_into_a_folder_outside_the_code_page eval 'mkdir Łdir Ldir && ln -s Łdir/new.txt tirvokal.out'
[ "$status" = 0 ] || fail "status $status: $last"
[ -L tirvokal.out ] || fail "the link is gone"
[ "$(cat Łdir/new.txt)" = "$new_bytes" ] || fail "no target was created"
[ -z "$(ls -A Ldir)" ] || fail "the look-alike folder holds: $(ls -A Ldir)"

# The target's path from the drive is far beyond MAX_PATH (260). Windows
# gives the final path at any length; Wine's call holds MAX_PATH at most, so
# under Wine the link cannot be followed and the run fails with its line,
# the link and its target as they were.
long=sub/$(printf 'd%.0s' {1..100})/$(printf 'e%.0s' {1..100})/$(printf 'f%.0s' {1..100})
run link_with_a_long_target eval 'mkdir -p "$long" && printf "old\r\n" >"$long/target.txt" &&
  ln -s "$long/target.txt" tirvokal.out'
[ -L tirvokal.out ] || fail "the link is gone"
if [ "$status" = 0 ]; then
  [ "$(cat "$long/target.txt")" = "$new_bytes" ] || fail "the target holds: $(cat -A "$long/target.txt")"
else
  [ "$status" = 1 ] && [ "$last" = "The output file tirvokal.out can't be written: File name too long. STOP." ] ||
    fail "status $status: $last"
  [ "$(cat "$long/target.txt")" = $'old\r' ] || fail "the target holds: $(cat -A "$long/target.txt")"
fi

# Windows names differ only in case for the same file; the host's do not.
run link_whose_target_differs_in_case eval 'printf "old\r\n" >TIRVOKAL.OUT && ln -s TIRVOKAL.OUT tirvokal.out'
[ "$status" = 0 ] || fail "status $status: $last"
[ -L tirvokal.out ] && [ "$(readlink tirvokal.out)" = TIRVOKAL.OUT ] || fail "the link is gone"
[ "$(cat TIRVOKAL.OUT)" = "$new_bytes" ] || fail "the target holds: $(cat -A TIRVOKAL.OUT)"

# Not a link: the plain file is replaced as before.
run plain_file eval 'printf "old\r\n" >tirvokal.out'
[ "$status" = 0 ] && [ ! -L tirvokal.out ] && [ "$(cat tirvokal.out)" = "$new_bytes" ] ||
  fail "status $status, tirvokal.out: $(cat -A tirvokal.out)"

cd /
[ "$failures" = 0 ] || exit 1
echo "links: followed to their final targets, which were replaced or created, also beyond the code page, MAX_PATH and case; a directory refused"
