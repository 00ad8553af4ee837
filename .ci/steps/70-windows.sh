#!/usr/bin/env bash
# The Windows build: tirvokal.exe cross-built with MinGW-w64 (the windows
# preset, build/windows), then every test of that build under Wine: the unit
# tests, the golden cases and the Windows tests on tirvokal.exe, and the
# console window in a tmux pane. Wine's prefix lives in the build tree.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"

# The zip: tirvokal.exe, the README for Windows users and the licence, the
# texts with CR LF line ends, and the packed program runs.
rm -f build/windows/*.zip
cpack --preset windows >/dev/null
zips=(build/windows/*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "windows: cpack made no single zip"; exit 1; }
contents=$(unzip -Z1 "${zips[0]}" | sort | tr '\n' ' ')
[ "$contents" = "LICENSE.txt README.txt tirvokal.exe " ] || { echo "windows: the zip holds $contents"; exit 1; }
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "${zips[0]}" -d "$unpacked"
for text in README.txt LICENSE.txt; do
  lines=$(wc -l <"$unpacked/$text")
  [ "$lines" -gt 0 ] && [ "$(grep -c $'\r$' "$unpacked/$text")" -eq "$lines" ] ||
    { echo "windows: $text in the zip has lines without CR LF"; exit 1; }
done
grep -q "^tirvokal [0-9.]* for Windows" "$unpacked/README.txt" ||
  { echo "windows: README.txt in the zip is not the one for Windows"; exit 1; }
# The whole text first: grep -q would stop reading at the match, and the
# program rightly fails when the rest of its text cannot be written.
version_text=$(WINEPREFIX=$PWD/build/windows/wine sh cmake/mingw-wine-run.sh \
  "$(command -v wine64 || echo /usr/lib/wine/wine64)" "$unpacked/tirvokal.exe" --version) ||
  { echo "windows: the zipped program does not run"; exit 1; }
grep -q "Version" <<<"$version_text" || { echo "windows: the zipped program does not run"; exit 1; }
echo "windows: ${zips[0]} holds $contents"
# Wine's server and services, and any console a test left, end with the step.
WINEPREFIX=$PWD/build/windows/wine "$(dirname "$(command -v wine64 || echo /usr/lib/wine/wine64)")/wineserver" -k \
  >/dev/null 2>&1 </dev/null || true
