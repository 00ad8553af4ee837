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

# The zip: tirvokal.exe and the README, and the packed program runs.
rm -f build/windows/*.zip
cpack --preset windows >/dev/null
zips=(build/windows/*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "windows: cpack made no single zip"; exit 1; }
contents=$(unzip -Z1 "${zips[0]}" | sort | tr '\n' ' ')
case "$contents" in
  "README.md tirvokal.exe " | "LICENSE README.md tirvokal.exe ") ;;
  *) echo "windows: the zip holds $contents"; exit 1 ;;
esac
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "${zips[0]}" -d "$unpacked"
# The whole text first: grep -q would stop reading at the match, and the
# program rightly fails when the rest of its text cannot be written.
version_text=$(WINEPREFIX=$PWD/build/windows/wine sh cmake/mingw-wine-run.sh \
  "$(command -v wine64 || echo /usr/lib/wine/wine64)" "$unpacked/tirvokal.exe" --version) ||
  { echo "windows: the zipped program does not run"; exit 1; }
grep -q "Version" <<<"$version_text" || { echo "windows: the zipped program does not run"; exit 1; }
echo "windows: ${zips[0]} holds $contents"
