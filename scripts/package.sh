#!/usr/bin/env bash
# Makes the Debian packages in out/debian/: quarnel-scan (the scanner, its manual page and the
# nightly scan; no Qt) and quarnel (the desktop window), versioned by project(VERSION) and with
# their dependencies read from the shared libraries by dpkg-shlibdeps. Both pass lintian
# (tests/packaging/check-packages.sh).
#   QUARNEL_PACKAGE_BUILD   the build folder (default build-pkg)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUARNEL_PACKAGE_BUILD:-build-pkg}
out=out/debian

scripts/deps.sh base qt package

# Debian's hardening flags, from dpkg-buildflags as a Debian package build gets them: fortified
# libc calls (-D_FORTIFY_SOURCE=2, which needs the optimiser), a stack protector, a read-only GOT
# bound at start (-z relro -z now); and position-independent programs. Passed on every configure:
# CMake reads CXXFLAGS and LDFLAGS from the environment only into a new cache.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=OFF -DQUARNEL_REQUIRE_MAN_PAGE=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
rm -rf "$build/cpack" "$out"
cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >/dev/null
mkdir -p "$out"
mv "$build"/cpack/*.deb "$out/"
ls -l "$out"
# Without Qt 6 Widgets the window, and so its package, is left out of the build.
ls "$out"/quarnel_*.deb >/dev/null 2>&1 || { echo "package.sh: no package of the window" >&2; exit 1; }
