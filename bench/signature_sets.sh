#!/usr/bin/env bash
# Signature sets side by side on bench's web tree (~1 GB of Debian's PHP applications), all in
# one run on the same warm cache:
#   - hits of the eight defaults and of the shipped PHP patterns (signatures/php-webshell.regex):
#     every hit in this tree but a planted shell is a false one;
#   - the default scan with and without -i, and their ratio;
#   - the shipped patterns against ripgrep with the same patterns (rg -i -l -f, comment and empty
#     lines left out, --no-ignore --hidden), and their ratio.
# Times are the median wall time of N runs; ripgrep, which takes minutes on these patterns, runs
# --rg-runs times (1 by default).
#
# Usage: bench/signature_sets.sh [--runs N] [--rg-runs N] [--scan QUARNEL_SCAN] [TREE]
# Writes the table to standard output and to bench/runs/DATE-signature-sets.md.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
runs=5
rg_runs=1
scan="$repo/build/app/quarnel-scan"
tree=/var/tmp/quarnel-corpus/web
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --rg-runs) rg_runs="$2"; shift 2 ;;
    --scan) scan="$2"; shift 2 ;;
    *) tree="$1"; shift ;;
  esac
done
set_file="$repo/signatures/php-webshell.regex"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -v -e '^#' -e '^$' "$set_file" >"$work/patterns"

# Median wall seconds of a command run $runs times; its standard output goes to $work/out.
median() {
  local t=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >"$work/out" 2>/dev/null || true
    end=$(date +%s.%N)
    t+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${t[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
ratio() { echo "scale=2; $1 / $2" | bc; }

"$scan" --no-log -q "$tree" >/dev/null 2>&1 || true  # warm the cache
default_time=$(median "$scan" --no-log -q "$tree")
default_hits=$(wc -l <"$work/out")
caseless_time=$(median "$scan" --no-log -q -i "$tree")
set_time=$(median "$scan" --no-log -q --regex-file "$set_file" "$tree")
set_hits=$(wc -l <"$work/out")
rg_time=$(runs=$rg_runs median rg -i -l --no-ignore --hidden -f "$work/patterns" "$tree")
rg_hits=$(wc -l <"$work/out")

out="$repo/bench/runs/$(date -u +%Y-%m-%d)-signature-sets.md"
{
  echo "# Signature sets on $tree ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, median of $runs, rg $rg_runs)"
  echo
  echo "$("$scan" --version), $(rg --version | head -1)"
  echo
  echo "| what | hits | median s | ratio |"
  echo "|---|---|---|---|"
  echo "| the eight defaults | $default_hits | $default_time | |"
  echo "| the defaults with -i | | $caseless_time | $(ratio "$caseless_time" "$default_time") x the defaults |"
  echo "| shipped patterns (--regex-file) | $set_hits | $set_time | |"
  echo "| rg -i -l -f, the same patterns | $rg_hits | $rg_time | quarnel-scan: $(ratio "$set_time" "$rg_time") x rg |"
  echo
  echo "Every hit on this tree but a planted shell is a false hit. rg reads line by line and leaves"
  echo "out files it takes for binary, so its hits may differ a little."
} | tee "$out"
