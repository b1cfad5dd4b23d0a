#!/usr/bin/env bash
# The Linux suite under ThreadSanitizer (not part of scripts/test.sh, which it would double):
# every thread of a scan (folder readers, workers, the job) and the programs the tests start.
# tests/tsan.supp holds what ThreadSanitizer cannot see, each entry with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/deps.sh base
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_WERROR=ON \
  -DQUARNEL_BUILD_QT=OFF -DQUARNEL_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs"
