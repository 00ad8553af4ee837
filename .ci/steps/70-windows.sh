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
