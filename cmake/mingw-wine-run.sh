#!/bin/sh
# Runs a Windows program under Wine for the tests: quiet, in the prefix that
# WINEPREFIX names, which is made first, once, by whichever test comes
# first, so that Wine's messages about a new prefix reach no test's output.
#
# mingw-wine-run.sh WINE PROGRAM [ARGUMENT...]
set -e
wine=$1
shift
export WINEDEBUG="${WINEDEBUG:--all}"
prefix="${WINEPREFIX:-$HOME/.wine}"
if [ ! -e "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -e "$prefix/system.reg" ]; then
      WINEPREFIX="$prefix" "$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
