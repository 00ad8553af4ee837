#!/bin/sh
# Runs a Windows program under Wine for the tests: quiet, in the prefix that
# WINEPREFIX names, which is made first, once, by whichever start comes
# first (the build makes it before any test), so that Wine's messages about
# a new prefix reach no test's output and its seconds no test's time.
# A prefix is whole once Wine's server has written its registry to the
# prefix's disk (system.reg), which it does when it exits.
#
# Debian's Wine has no preloader to reserve the Windows part of the address
# space before the loader starts, and the kernel places the loader's heap
# anywhere in the gigabyte after it: about one start in two thousand, the
# heap lay over the page Wine needs at 0x7ffe0000 ("failed to map the
# shared user data"), and that program never ran. With the address space
# laid out without randomness (setarch -R, inherited by every process Wine
# starts from this one), the heap stays next to the loader.
#
# mingw-wine-run.sh WINE PROGRAM [ARGUMENT...]
set -e
wine=$1
shift
export WINEDEBUG="${WINEDEBUG:--all}"
fixed_layout=
if setarch -R true 2>/dev/null; then
  fixed_layout="setarch -R"
fi
prefix="${WINEPREFIX:-$HOME/.wine}"
wineserver="$(dirname "$wine")/wineserver"
if [ ! -e "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -e "$prefix/system.reg" ]; then
      WINEPREFIX="$prefix" $fixed_layout "$wine" wineboot -i >/dev/null 2>&1 </dev/null || true
      WINEPREFIX="$prefix" "$wineserver" -w >/dev/null 2>&1 </dev/null || true
    fi
  ) 9>"$prefix.lock"
fi
# Wine's server ends 3 s after its last program, and a program that starts
# just as it ends dies with "recvmsg: Connection reset by peer". The tests
# start programs with gaps about that long, so a server that stays for 30 s
# is started first where none runs (where one runs, this one ends at once).
WINEPREFIX="$prefix" "$wineserver" -p30 >/dev/null 2>&1 </dev/null || true
# Wine's own services start with the first program of a new server and keep
# that program's standard streams for as long as the server runs: a test's
# output pipe, which ctest then waits on until the test times out. So a
# program without the test's streams goes first; where the services run
# already, it only costs a start.
WINEPREFIX="$prefix" $fixed_layout "$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
exec $fixed_layout "$wine" "$@"
