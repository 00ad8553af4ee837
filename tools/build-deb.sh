#!/bin/sh
# Builds the Debian package tirvokal_VERSION_ARCH.deb into build/package: a
# Release build with Debian's hardening flags (fortified calls, read-only
# relocations bound at load time), no path of the build machine in the
# program, and cpack. The packaging check builds it this same way.
#
#   sh tools/build-deb.sh [CMAKE-OPTION...]
#
# The package's maintainer field is -DTIRVOKAL_MAINTAINER="Name <address>";
# without it, "$DEBFULLNAME <$DEBEMAIL>" when both are set, else the
# project's default (cmake/package.cmake). Needs dpkg-dev
# (sh tools/install-missing.sh package).
set -eu
cd "$(dirname "$0")/.."
build=build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIRVOKAL_TESTS=OFF -DTIRVOKAL_REPRODUCIBLE=ON \
    -DTIRVOKAL_LIBRARY=OFF -DTIRVOKAL_PYTHON=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" >/dev/null
cmake --build "$build" --target tirvokal
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
for deb in "$build"/*.deb; do
    echo "build-deb: $deb"
done
