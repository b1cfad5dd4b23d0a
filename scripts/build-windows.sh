#!/usr/bin/env bash
# Builds the Windows edition with mingw-w64: out/windows/quarnel.exe (the window) and
# out/windows/quarnel-scan.exe (the terminal scanner), statically linked, no DLL to ship.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-win
out=out/windows

scripts/deps.sh windows-build

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

mkdir -p "$out"
for exe in "$build/app/win32/quarnel.exe" "$build/app/quarnel-scan.exe"; do
  x86_64-w64-mingw32-strip -o "$out/$(basename "$exe")" "$exe"
done
# The shipped rules (--rules php), read from beside the program.
cp signatures/php.rules "$out/"
ls -l "$out"

# The zip to hand out: both programs, the shipped rules and the README (add a LICENSE file and it
# goes in too).
version=$(sed -n 's/^#define QUARNEL_VERSION "\(.*\)"$/\1/p' "$build/generated/quarnel_version.h")
name=quarnel-$version-windows-x64
rm -rf "$build/zip" "out/$name.zip"
mkdir -p "$build/zip/$name"
cp "$out/quarnel.exe" "$out/quarnel-scan.exe" "$out/php.rules" README.md "$build/zip/$name/"
[ ! -e LICENSE ] || cp LICENSE "$build/zip/$name/"
(cd "$build/zip" && cmake -E tar cf "$OLDPWD/out/$name.zip" --format=zip "$name")
ls -l "out/$name.zip"
