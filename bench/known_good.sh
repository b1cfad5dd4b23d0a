#!/usr/bin/env bash
# The known-good figures: a list saved from one clean copy of the web applications makes a scan
# of another copy quiet; one changed byte in one known file makes exactly that file a hit; and
# what the loaded list costs on a tree with hits, side by side (hyperfine, median).
#
# Usage: bench/known_good.sh [--runs N] TREE     (TREE: a clean tree of PHP applications, such as
#        the corpus's unpacked/ folder from bench/make_corpus.sh)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
runs=5
[ "${1:-}" = "--runs" ] && { runs="$2"; shift 2; }
tree="$(cd "${1:?usage: bench/known_good.sh [--runs N] TREE}" && pwd)"
build="$repo/build-bench"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_TESTS=OFF \
  -DQUARNEL_BUILD_QT=OFF >/dev/null
cmake --build "$build" --target quarnel-scan >/dev/null
scan="$build/app/quarnel-scan"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cp -a "$tree" "$work/clean"
cp -a "$tree" "$work/server"
list="$work/known-good.sha256"
set +e
"$scan" -q --no-log --save-known-good "$list" "$work/clean" >/dev/null
hits=$("$scan" -q --no-log "$work/server" | wc -l)
quiet=$("$scan" -q --no-log --known-good "$list" "$work/server" | wc -l)
victim=$(head -1 < <("$scan" -q --no-log "$work/server"))
printf ' ' >> "$victim"
changed=$("$scan" -q --no-log --known-good "$list" "$work/server")
set -e
echo "files: $(find "$work/server" -type f | wc -l), hits without a list: $hits"
echo "with the list saved from a clean copy: $quiet hits"
if [ "$changed" = "$victim" ]; then
  echo "one byte added to one known file: that file alone is a hit"
else
  echo "one byte added to one known file: UNEXPECTED: $changed"
fi
hyperfine -N -i --warmup 1 --style none --runs "$runs" --export-json "$work/kg.json" \
  "$scan -q --no-log $work/server" "$scan -q --no-log --known-good $list $work/server" >/dev/null
jq -r '.results | "--known-good costs \((.[1].median / .[0].median) * 100 | round / 100) x a scan without it (medians \(.[0].median * 1000 | round) ms and \(.[1].median * 1000 | round) ms)"' "$work/kg.json"
