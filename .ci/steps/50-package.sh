#!/usr/bin/env bash
# The Debian package, built by tools/build-deb.sh with Debian's hardening
# flags, and the install into a prefix: the package holds exactly the
# stripped program, its gzip-compressed manual page and changelog, its
# machine-readable copyright file and its lintian overrides, has this
# machine's architecture, the packager as maintainer and a description, no
# path of the build machine is inside it, and lintian finds no error and no
# missing hardening in it.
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

# The package as tools/build-deb.sh builds it for everyone, warnings as
# errors; the maintainer named by the packager.
rm -rf "$build"
DEBFULLNAME="Package Check" DEBEMAIL=check@example.org sh tools/build-deb.sh -DTIRVOKAL_WERROR=ON >/dev/null
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

echo "-- dpkg-deb -I $deb"
dpkg-deb -I "$deb"
echo "-- dpkg-deb -c $deb"
dpkg-deb -c "$deb"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
expected=$(printf '%s\n' ./usr/bin/tirvokal ./usr/share/doc/tirvokal/changelog.gz ./usr/share/doc/tirvokal/copyright \
  ./usr/share/lintian/overrides/tirvokal ./usr/share/man/man1/tirvokal.1.gz)
[ "$files" = "$expected" ] || fail "contents are not exactly:"$'\n'"$expected"
[ "$(dpkg-deb -f "$deb" Package)" = tirvokal ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "wrong architecture"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "Package Check <check@example.org>" ] ||
  fail "the maintainer is not the packager's: $(dpkg-deb -f "$deb" Maintainer)"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependency on the C library"

dpkg-deb -x "$deb" "$scratch/unpacked"
dpkg-deb -e "$deb" "$scratch/control"
# The whole text first: grep -q would stop reading at the match, and the
# program rightly fails when the rest of its text cannot be written.
version_text=$("$scratch/unpacked/usr/bin/tirvokal" --version) || fail "the packaged program does not run"
grep -q "Version" <<<"$version_text" || fail "the packaged program does not run"
zcat "$scratch/unpacked/usr/share/man/man1/tirvokal.1.gz" | cmp -s - doc/tirvokal.1 ||
  fail "the packaged manual page is not doc/tirvokal.1"
doc=$scratch/unpacked/usr/share/doc/tirvokal
cmp -s "$doc/copyright" cmake/debian/copyright || fail "the packaged copyright file is not cmake/debian/copyright"
zcat "$doc/changelog.gz" | cmp -s - cmake/debian/changelog || fail "the packaged changelog is not cmake/debian/changelog"
changelog_version=$(dpkg-parsechangelog -l cmake/debian/changelog -S Version)
[ "$changelog_version" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "the changelog's version $changelog_version is not the package's"
sections=$(readelf -S -W "$scratch/unpacked/usr/bin/tirvokal")
for section in .symtab .comment .debug_info; do
  if grep -q -F " $section " <<<"$sections"; then
    fail "the packaged program is not stripped: it has $section"
  fi
done
if strings -a "$scratch/unpacked/usr/bin/tirvokal" | grep -F "$source_dir"; then
  fail "the packaged program holds a build path"
fi
if grep -r -a -l -F "$source_dir" "$scratch/unpacked" "$scratch/control"; then
  fail "the package holds a build path"
fi

echo "-- lintian $deb"
# Errors fail the step; warnings and the rest are shown.
lintian_status=0
lintian --fail-on error --display-info --info "$deb" >"$scratch/lintian" 2>&1 || lintian_status=$?
grep -v -F 'running with root privileges is not recommended' "$scratch/lintian" || true
[ "$lintian_status" -eq 0 ] || fail "lintian finds an error in $deb (status $lintian_status)"
if grep -E 'hardening-no-(bindnow|fortify-functions|relro)' "$scratch/lintian"; then
  fail "the program is built without Debian's hardening"
fi

# The install into a prefix, as the README shows it.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
installed=$(cd "$scratch/prefix" && find . -type f | sort)
expected=$(printf '%s\n' ./bin/tirvokal ./share/doc/tirvokal/changelog ./share/doc/tirvokal/copyright \
  ./share/man/man1/tirvokal.1)
[ "$installed" = "$expected" ] || fail "install gives"$'\n'"$installed"$'\n'"instead of"$'\n'"$expected"
echo "package: $deb holds the program, its manual page, copyright and changelog; lintian finds no error"
