#!/usr/bin/env bash
# Configures a Release build as the Debian packages are built: Debian's hardening flags, from
# dpkg-buildflags as a Debian package build gets them (fortified libc calls, which need the
# optimiser; a stack protector; a read-only GOT bound at start: -z relro -z now), position-
# independent programs, and /usr as the prefix. The test run's build is this build, so that the
# packages hold the programs the tests ran.
#   scripts/configure-release.sh BUILD_DIR [more cmake arguments]
# Debug information is left out: CPack strips the programs, and it only costs compile time.
# Passed on every configure: CMake reads CXXFLAGS and LDFLAGS from the environment only into a
# new cache.
set -euo pipefail
build=$1
shift
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cxxflags=$(sed -E 's/(^| )-g( |$)/ /g' <<<"$cxxflags")
ldflags=$(dpkg-buildflags --get LDFLAGS)
exec cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >/dev/null
