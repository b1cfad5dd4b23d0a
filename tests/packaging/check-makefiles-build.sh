#!/bin/sh
# check-makefiles-build.sh CMAKE SOURCE BUILD TARGET...: configures SOURCE afresh in BUILD with
# CMake's default generator on Linux, Unix Makefiles, and builds TARGETs. Ninja makes the folder
# of a rule's output itself, Makefiles do not, so a rule writing into a folder nothing makes
# fails only here. TARGETs are the rules that run no compiler, which keeps this quick.
set -eu
cmake=$1 source=$2 build=$3
shift 3
rm -rf "$build"
"$cmake" -S "$source" -B "$build" -G "Unix Makefiles" -DQUARNEL_BUILD_TESTS=OFF \
  -DQUARNEL_BUILD_BENCH=OFF >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
for target in "$@"; do
  "$cmake" --build "$build" --target "$target" || exit 1
done
rm -rf "$build" "$build.log"
