#!/usr/bin/env bash
# The Debian package, built in its own Release tree, and the install into a
# prefix: the package holds exactly the program and its gzip-compressed
# manual page, has this machine's architecture, a maintainer and a
# description, and no path of the build machine is inside it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
build=build/package
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "package: $*"
  exit 1
}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIRVOKAL_WERROR=ON \
  -DTIRVOKAL_TESTS=OFF -DTIRVOKAL_REPRODUCIBLE=ON >/dev/null
cmake --build "$build" --target tirvokal
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

echo "-- dpkg-deb -I $deb"
dpkg-deb -I "$deb"
echo "-- dpkg-deb -c $deb"
dpkg-deb -c "$deb"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
expected=$(printf '%s\n' ./usr/bin/tirvokal ./usr/share/man/man1/tirvokal.1.gz)
[ "$files" = "$expected" ] || fail "contents are not exactly:"$'\n'"$expected"
[ "$(dpkg-deb -f "$deb" Package)" = tirvokal ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "wrong architecture"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependency on the C library"

dpkg-deb -x "$deb" "$scratch/unpacked"
dpkg-deb -e "$deb" "$scratch/control"
"$scratch/unpacked/usr/bin/tirvokal" --version | grep -q "Version" || fail "the packaged program does not run"
zcat "$scratch/unpacked/usr/share/man/man1/tirvokal.1.gz" | cmp -s - doc/tirvokal.1 ||
  fail "the packaged manual page is not doc/tirvokal.1"
if strings -a "$scratch/unpacked/usr/bin/tirvokal" | grep -F "$source_dir"; then
  fail "the packaged program holds a build path"
fi
if grep -r -a -l -F "$source_dir" "$scratch/unpacked" "$scratch/control"; then
  fail "the package holds a build path"
fi

# The install into a prefix, as the README shows it.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort)
expected=$(printf '%s\n' ./bin/tirvokal ./share/man/man1/tirvokal.1)
[ "$installed" = "$expected" ] || fail "install gives"$'\n'"$installed"$'\n'"instead of"$'\n'"$expected"
echo "package: $deb holds the program and its manual page"
