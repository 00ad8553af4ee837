#!/usr/bin/env bash
# The library as others get it: `cmake --install` of this build into a
# temporary prefix, then a consumer built against that tree alone, once with
# find_package(tirvokal) and once with pkg-config, and the Python package
# imported from it.
#   installed_test.sh BUILD_DIR CXX_COMPILER PYTHON
set -euo pipefail
build=$1
cxx=$2
python=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "installed: $*"
  exit 1
}

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(cd "$prefix" && find . -name 'libtirvokal.so.*.*' | sed 's|^\./||')
[ -n "$lib" ] || fail "no libtirvokal.so.X.Y installed"
libdir=$(dirname "$lib")
[ -L "$prefix/$libdir/libtirvokal.so" ] && [ -L "$prefix/$libdir/libtirvokal.so.1" ] || fail "no links to $lib"
readelf -d "$prefix/$lib" | grep -q 'SONAME.*\[libtirvokal\.so\.1\]' || fail "the SONAME is not libtirvokal.so.1"
[ -f "$prefix/include/tirvokal/tirvokal.h" ] || fail "no header"
# The library shows its surface alone: every symbol it defines for others is
# the namespace tirvokal's (or one the standard library's templates make).
exported=$(nm -D --defined-only -C "$prefix/$lib" | awk '{ $1 = ""; $2 = ""; print }' | sed 's/^ *//')
others=$(grep -v -E '^tirvokal::[a-zA-Z_]+(::[a-zA-Z_]+)?[[(]|^std::|^typeinfo|^vtable' <<<"$exported" || true)
[ -z "$others" ] || fail "symbols of the engine's inside are exported:"$'\n'"$others"
grep -q -E '^tirvokal::rewrite_range' <<<"$exported" || fail "rewrite_range is not exported"

printf 'a x = x\nx\n' >"$scratch/input"
expected=$(printf 'Lines total:  2\r\nLines found:  2\r\nFound:        3\r\nLines limit:  2\r\nAfter:        2\r\nBefore:       1\r')

# With CMake's package.
cmake -S "$here/consumer" -B "$scratch/cmake-build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null || fail "the consumer does not configure"
cmake --build "$scratch/cmake-build" >/dev/null || fail "the consumer does not build with find_package"
mkdir "$scratch/run1"
got=$("$scratch/cmake-build/consumer" "$scratch/input" "$scratch/run1") || fail "the consumer (CMake) fails"
[ "$got" = "$expected" ] || fail "the consumer (CMake) printed:"$'\n'"$got"
ldd "$scratch/cmake-build/consumer" | grep -q "$prefix/$libdir/libtirvokal.so.1" ||
  fail "the consumer (CMake) does not load the installed library"

# With pkg-config.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
read -r -a flags <<<"$(pkg-config --cflags --libs tirvokal)" || fail "pkg-config does not know tirvokal"
"$cxx" -std=c++20 -o "$scratch/consumer-pc" "$here/consumer/consumer.cpp" "${flags[@]}" ||
  fail "the consumer does not build with pkg-config"
mkdir "$scratch/run2"
got=$(LD_LIBRARY_PATH=$prefix/$libdir "$scratch/consumer-pc" "$scratch/input" "$scratch/run2") ||
  fail "the consumer (pkg-config) fails"
[ "$got" = "$expected" ] || fail "the consumer (pkg-config) printed:"$'\n'"$got"

# The Python package, from the installed tree.
site=$(cd "$prefix" && find . -path '*-packages/tirvokal/__init__.py' | sed 's|^\./||; s|/tirvokal/__init__.py$||')
[ -n "$site" ] || fail "no Python package installed"
(cd "$scratch" && PYTHONPATH=$prefix/$site "$python" -c '
import sys, tirvokal
assert tirvokal.__file__.startswith(sys.argv[1]), tirvokal.__file__
data, counters = tirvokal.rewrite_bytes(tirvokal.Job(b"x", b"=", b"L", b"R"), b"a x = x\nx\n")
assert data == b"a L = R\r\nR\r\n" and counters.before_count == 1, (data, counters)
import tirvokal.dask, tirvokal.dask.__main__
assert tirvokal.dask.__file__.startswith(sys.argv[1]), tirvokal.dask.__file__
' "$prefix") || fail "the installed Python package does not work"
echo "installed: $lib, its header, CMake package and pkg-config file, and the Python package in $site"
