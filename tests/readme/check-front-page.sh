#!/usr/bin/env bash
# check-front-page.sh README
#
# The README is the users' front page: at most 250 lines, and its lines
# wrapped at 100 characters (table rows and code blocks aside, which cannot
# wrap). Material for developers goes to doc/HACKING.md or bench/README.md.
set -euo pipefail
readme=$1
lines=$(wc -l <"$readme")
status=0
if [ "$lines" -gt 250 ]; then
  echo "$readme has $lines lines, more than 250: move developer material to doc/HACKING.md"
  status=1
fi
long=$(awk '/^```/ { code = !code; next } !code && !/^\|/ && length > 100 { print FNR ": " length }' "$readme")
if [ -n "$long" ]; then
  echo "lines of $readme longer than 100 characters (line: length):"
  echo "$long"
  status=1
fi
[ "$status" -ne 0 ] || echo "$readme: $lines lines, none wider than 100 characters"
exit "$status"
