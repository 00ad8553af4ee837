#!/usr/bin/env bash
# The whole test suite, unit and end-to-end, against a build of the tests and
# the program with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer: the sanitize preset (clang, build/sanitize).
# Every report ends its process (-fno-sanitize-recover) with status 86, which
# no test expects of the program, and on standard error, which the end-to-end
# tests require to stay empty; so any report fails a test. The kernels are
# those the program ships: the AVX2 ones and the AVX-512 copy loop where the
# processor has them (the log names the level taken), the plain and 16-byte
# twins in the rewriting tests' reruns.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
export ASAN_OPTIONS=exitcode=86:detect_leaks=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0
export UBSAN_OPTIONS=exitcode=86:print_stacktrace=1:halt_on_error=1
build/sanitize/tests/rewrite/rewrite_tests --gtest_filter=VectorLevel.TheWidestIsTakenWhereNoLevelIsAsked |
  sed -n 's/^vector level: /sanitize: the rewriting takes the vector level /p'
ctest --preset sanitize -j "$jobs"
