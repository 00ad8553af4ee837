#!/bin/sh
# Installs, from Debian's packages, what a build of tirvokal needs and this
# machine lacks; installs nothing (and needs no privileges) when nothing is
# missing. Runs apt-get update first, through sudo when not run as root.
#
#   sh tools/install-missing.sh example   the compiler and build tools
#   sh tools/install-missing.sh test      also GoogleTest, groff, pkg-config, Dask, acl, attr and
#                                         the Python module's (the tests)
#   sh tools/install-missing.sh package   the build tools, dpkg-dev and file (the .deb)
set -eu

what=${1:-test}
case $what in
example | test | package) ;;
*)
    echo "usage: sh tools/install-missing.sh [example|test|package]" >&2
    exit 2
    ;;
esac

missing=
# want TEST PACKAGE: TEST is a command name or an absolute file path.
want() {
    case $1 in
    /*) [ -e "$1" ] && return 0 ;;
    *) command -v "$1" >/dev/null 2>&1 && return 0 ;;
    esac
    case " $missing " in
    *" $2 "*) ;;
    *) missing="$missing $2" ;;
    esac
}

want cmake cmake
want ninja ninja-build
want g++ g++
if [ "$what" = test ]; then
    want /usr/include/gtest/gtest.h libgtest-dev
    want /usr/include/gmock/gmock.h libgmock-dev
    want groff groff-base
    # The Python module, built for and tested with Debian's own Python, and
    # the library's consumer test (pkg-config).
    want /usr/bin/python3 python3
    want /usr/include/pybind11/pybind11.h pybind11-dev
    want /usr/lib/python3/dist-packages/pybind11/__init__.py python3-pybind11
    want pkg-config pkgconf
    for header in /usr/include/python3*/Python.h; do
        want "$header" python3-dev
    done
    want /usr/lib/python3/dist-packages/dask/__init__.py python3-dask
    want /usr/lib/python3/dist-packages/distributed/__init__.py python3-distributed
    # An old output's access list and user attribute, set by the tests that
    # check the new one keeps them.
    want setfacl acl
    want setfattr attr
fi
if [ "$what" = package ]; then
    want dpkg-buildflags dpkg-dev
    want dpkg-shlibdeps dpkg-dev
    # cpack's Debian generator asks file(1) which installed files are programs.
    want file file
fi

if [ -z "$missing" ]; then
    echo "install-missing: nothing to install for '$what'"
    exit 0
fi

as_root=
if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null 2>&1 || {
        echo "install-missing: need root or sudo to install:$missing" >&2
        exit 1
    }
    as_root=sudo
fi
echo "install-missing: installing$missing"
# $missing and $as_root are lists of words: split on purpose.
# shellcheck disable=SC2086
$as_root apt-get update -qq
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
