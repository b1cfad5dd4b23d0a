#!/usr/bin/env bash
# Fails when clang-format would change a tracked C++ source: the tree stays in one format, so a
# diff shows what changed and nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh format
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/quarnel-format.$$; then
  grep -o '^[^:]*:[0-9]*' /tmp/quarnel-format.$$ | sort -u | head -40 >&2
  rm -f /tmp/quarnel-format.$$
  echo "check-format: clang-format would change the lines above (run clang-format -i on them)" >&2
  exit 1
fi
rm -f /tmp/quarnel-format.$$
echo "check-format: every source is formatted"
