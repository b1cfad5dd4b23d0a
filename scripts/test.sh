#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer. The desktop window's tests run on Qt's
# offscreen platform and, for the real X check, under Xvfb. The Windows edition is cross-built
# and its tests run under Wine; the Debian packages are built and checked, with the nightly scan's
# units and the fleet playbook.
#
# Each configuration is built once: the first build is configured as the packages are
# (scripts/configure-release.sh), and the packages are made from it. What the stages wait on beside the compiler (apt, Wine's
# start, lintian, ansible) overlaps with the builds: the packages of the later stages are
# installed while the first build runs, the first build's tests and the package stage run beside
# the sanitizer and Windows stages, and the Windows build at the lowest priority from the
# sanitizer build on; each one's output is shown when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
start=$(date +%s)
stage() { echo "== $1 (at $(($(date +%s) - start)) s) =="; }
# A stage that fails ends the stages still running beside it.
trap 'jobs -p | xargs -r kill 2>/dev/null || true' EXIT
# finish PID LOG WHAT: waits for a stage run beside the others, shows its output, and ends the
# run with its status when it failed.
finish() {
  local status=0
  wait "$1" || status=$?
  cat "$2"
  [ "$status" -eq 0 ] || { echo "test.sh: $3 failed" >&2; exit "$status"; }
}

scripts/deps.sh base qt format package asan
mkdir -p build
scripts/deps.sh windows package-tests >build/deps-later.log 2>&1 &
deps_later=$!

stage "format"
scripts/check-format.sh

stage "build and test"
scripts/configure-release.sh build -DQUARNEL_WERROR=ON -DQUARNEL_REQUIRE_MAN_PAGE=ON
cmake --build build -j "$jobs"
# The suite runs beside the sanitizer build, whose compiler takes the cores its tests leave idle
# while they wait; its output is shown when it ends.
tests_log=build/test-stage.log
ctest --test-dir build --output-on-failure -j "$jobs" >"$tests_log" 2>&1 &
tests=$!

# From here on the later stages' packages are needed.
if ! wait "$deps_later"; then
  cat build/deps-later.log >&2
  exit 1
fi

# The Windows edition is cross-built from here on at the lowest priority, on what the sanitizer
# build and the stages beside it leave of the cores, then tested under Wine at the usual one
# (which also waits for nothing from the other stages); its output is shown when it ends.
windows_log=build/windows-stage.log
(nice -n 19 scripts/test-windows.sh --build-only && scripts/test-windows.sh) >"$windows_log" 2>&1 &
windows=$!

# The Debian packages as a server gets them, the nightly scan's units and the fleet playbook.
packages_log=build/package-stage.log
(
  set -e
  QUARNEL_PACKAGE_BUILD=build scripts/package.sh
  tests/packaging/check-packages.sh out/debian
  tests/packaging/check-fleet.sh build/app/quarnel-scan
) >"$packages_log" 2>&1 &
packages=$!

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
# Built by Clang, which compiles the instrumented code in half GCC's time (and warns where GCC
# does not); line tables only (-g1): the reports name file and line, and full debug information
# would cost a good part of the build. -O1, as the sanitizers' own guides advise: the suite runs
# about three times as fast as unoptimised, for a little more compiling, and every report still
# names its line.
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
  -DQUARNEL_WERROR=ON -DQUARNEL_BUILD_BENCH=OFF \
  -DQUARNEL_RULES_COMPILER="$PWD/build/app/quarnel-compile-rules" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  >/dev/null
cmake --build build-asan -j "$jobs"
finish "$tests" "$tests_log" "the plain build's tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

stage "Windows edition (mingw-w64, under Wine)"
finish "$windows" "$windows_log" "the Windows stage"

stage "Debian packages, nightly scan, fleet playbook"
finish "$packages" "$packages_log" "the package stage"
stage "done"
