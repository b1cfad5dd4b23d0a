#!/usr/bin/env bash
# Makes the Debian packages in out/debian/: quarnel-scan (the scanner, its manual page and the
# nightly scan; no Qt) and quarnel (the desktop window), versioned by project(VERSION) and with
# their dependencies read from the shared libraries by dpkg-shlibdeps. Both pass lintian
# (tests/packaging/check-packages.sh).
#   QUARNEL_PACKAGE_BUILD   the build folder (default build-pkg; scripts/test.sh passes its own)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUARNEL_PACKAGE_BUILD:-build-pkg}
out=out/debian

scripts/deps.sh base qt package

# A folder configured already (the test run's build) keeps its tests and benchmark tools: the
# packages are then made of the programs the tests ran. A new one builds the programs alone.
extra=()
[ -f "$build/CMakeCache.txt" ] || extra=(-DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=OFF)
scripts/configure-release.sh "$build" -DQUARNEL_REQUIRE_MAN_PAGE=ON "${extra[@]}"
cmake --build "$build" -j "${JOBS:-$(nproc)}"
rm -rf "$build/cpack" "$out"
cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >/dev/null
mkdir -p "$out"
mv "$build"/cpack/*.deb "$out/"
ls -l "$out"
# Without Qt 6 Widgets the window, and so its package, is left out of the build.
ls "$out"/quarnel_*.deb >/dev/null 2>&1 || { echo "package.sh: no package of the window" >&2; exit 1; }
