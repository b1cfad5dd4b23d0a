#!/usr/bin/env bash
# The side-by-side benchmark. On the same warm tree, in turn: quarnel-scan, ripgrep (rg -lF -f,
# --no-ignore --hidden), GNU grep (grep -rlF -f) and the floor (bench/plain_reader: list, then read
# every file whole; once on one thread, once on every core). Prints the median wall time of each,
# quarnel-scan's ratio to each, peak resident memory, and checks that quarnel-scan's hit list
# equals the plain reference scan's (bench/reference_scan).
#
# Cases (see bench/make_corpus.sh):
#   web/8, web/1000   ~1 GB of Debian's PHP applications, the 8 default and 1,000 signatures
#   webjson           web/8 with --json: what the JSON Lines cost next to the plain paths
#   small/8           200,000 small files
#   big/8             a 3 GiB text with its hit in the last line, and a 3 GiB sparse file
#   allhit, nohit     the same PHP tree with "<?php" (every file a hit) and with a missing string
#   million/8         1,000,000 small files: peak memory, and when the first hit (the first listed
#                     file) is printed, next to the whole scan
#   cold              web/8 with the page cache dropped before every run (root only): the default
#                     next to -j 4/8/16, and ripgrep's default and -j 4/8/16
#   busy              web/8 with two busy loops holding the cores: the default next to -j 2, and
#                     the most threads each had
#   window            the Linux window on Xvfb, start button to notice, on 20,000 small files that
#                     are all hits, next to quarnel-scan on them (bench/window.sh)
#   startup           what compiling 1,000 signatures costs: a scan of an empty folder, next to
#                     the web/1000 scan
#
#   --baseline REV    (may be repeated) also builds quarnel-scan as of commit REV, from `git archive`
#                     into build-base/REV beside this tree (kept, so a second run reuses it), and
#                     runs it in the same table: a column and a ratio each, so every run shows the
#                     change against the builds before it
#
# Usage: bench/run.sh [--runs N] [--cases "web/8 web/1000 ..."] [--baseline REV]... [DIR]
# Writes the table to standard output and to bench/runs/DATE.md.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
runs=5
cases="web/8 webjson web/1000 small/8 big/8 allhit nohit million/8 busy cold window startup"
dir=/var/tmp/quarnel-corpus
baselines=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --baseline) baselines+=("$2"); shift 2 ;;
    --cases) cases="$2"; shift 2 ;;
    *) dir="$1"; shift ;;
  esac
done

"$repo/scripts/deps.sh" base bench qt
[ -e "$dir/hit20k.done" ] || "$repo/bench/make_corpus.sh" "$dir"
build="$repo/build-bench"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_TESTS=OFF \
  -DQUARNEL_BUILD_QT=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target quarnel-scan plain_reader reference_scan >/dev/null
scan="$build/app/quarnel-scan"
floor="$build/bench/plain_reader"
reference="$build/bench/reference_scan"
# Each baseline's quarnel-scan, built from its own sources in its own build folder.
base_scans=()
base_names=()
for rev in "${baselines[@]}"; do
  commit=$(git -C "$repo" rev-parse --short=7 "$rev^{commit}")
  base="$repo/build-base/$commit"
  if [ ! -x "$base/build/app/quarnel-scan" ]; then
    rm -rf "$base/src"
    mkdir -p "$base/src"
    git -C "$repo" archive "$commit" | tar -x -C "$base/src"
    cmake -S "$base/src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_QT=OFF -DQUARNEL_BUILD_BENCH=OFF >/dev/null
    cmake --build "$base/build" -j "$(nproc)" --target quarnel-scan >/dev/null
  fi
  base_scans+=("$base/build/app/quarnel-scan")
  base_names+=("$commit")
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$repo/bench/runs"
out="$repo/bench/runs/$(date +%F-%H%M).md"

{
  echo "# quarnel-scan side by side, $(date +%F)"
  echo
  echo "$(nproc) cores ($(lscpu | sed -n 's/^Model name: *//p')), $(free -g | awk '/Mem:/{print $2}') GiB;" \
    "$(rg --version 2>/dev/null | head -1), $(grep --version 2>/dev/null | head -1), hyperfine median of $runs runs after 1 warm-up."
  echo
  [ ${#base_names[@]} -eq 0 ] || echo "Baselines: ${base_names[*]} (quarnel-scan built from those commits; vs REV < 1: this tree is faster)."
  echo
  head="| case | files | quarnel-scan |"
  rule="|---|---|---|"
  for b in "${base_names[@]}"; do head="$head $b |"; rule="$rule---|"; done
  head="$head rg | grep | floor 1 core | floor all cores | vs rg | vs grep | vs floor 1 | vs floor all |"
  rule="$rule---|---|---|---|---|---|---|---|"
  for b in "${base_names[@]}"; do head="$head vs $b |"; rule="$rule---|"; done
  echo "$head peak RSS | hits = reference |"
  echo "$rule---|---|"
} | tee "$out"

median_of() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
declare -A median
# The cases that are not one row of the side-by-side table come after it.
extra=""
for c in $cases; do
  case "$c" in cold|busy|window|startup) extra="$extra $c"; continue ;; esac
  case "$c" in
    allhit) tree="$dir/allhit"; sigs="$dir/sigs/php.txt" ;;
    nohit) tree="$dir/allhit"; sigs="$dir/sigs/none.txt" ;;
    webjson) tree="$dir/web"; sigs="$dir/sigs/default.txt" ;;
    */1000) tree="$dir/${c%/*}"; sigs="$dir/sigs/sig1000.txt" ;;
    *) tree="$dir/${c%/*}"; sigs="$dir/sigs/default.txt" ;;
  esac
  # The all-hit pair writes the hit log, so that what a hit costs (one append) is in the figure.
  scan_command() {
    case "$c" in
      allhit|nohit) echo "$1 --log $work/list_log.txt -q -f $sigs $tree" ;;
      webjson) echo "$1 --no-log -q --json -f $sigs $tree" ;;
      *) echo "$1 --no-log -q -f $sigs $tree" ;;
    esac
  }
  q=$(scan_command "$scan")
  commands=("$q" "rg -lF --no-ignore --hidden -f $sigs $tree" "grep -rlF -f $sigs $tree"
    "$floor --threads 1 $tree" "$floor $tree")
  for b in "${base_scans[@]}"; do commands+=("$(scan_command "$b")"); done
  hyperfine -N -i --warmup 1 --runs "$runs" --style none --export-json "$work/h.json" \
    "${commands[@]}" >/dev/null 2>&1
  mapfile -t t < <(jq -r '.results[].median' "$work/h.json")
  median[$c]="${t[0]}"
  rss=$({ /usr/bin/time -f %M $q >/dev/null || true; } 2>&1 | tail -1)
  if [ "$c" = million/8 ]; then
    # The first hit's line, as a reader of the output sees it, against the whole scan.
    first_line() {
      local start first end
      start=$(date +%s.%N)
      { $q --line-buffered || true; } | { read -r _; first=$(date +%s.%N); cat >/dev/null
        end=$(date +%s.%N); echo "$first $end"; }
      echo "$start"
    }
    for r in $(seq 1 "$runs"); do first_line | paste -sd' '; done >"$work/first.txt"
    first_hit=$(awk '{print $1 - $3}' "$work/first.txt" | median_of)
    whole_scan=$(awk '{print $2 - $3}' "$work/first.txt" | median_of)
  fi

  # The hit check: every file that can hold a signature holds its bytes somewhere, so rg -a
  # (which searches every byte) names a superset; the reference decides on those alone.
  if [ "$c" = webjson ]; then
    { $q || true; } | jq -r 'select(.type == "hit") | .path.text' >"$work/fast.txt"
  else
    $q >"$work/fast.txt" || true
  fi
  { rg -a -lF --no-ignore --hidden -f "$sigs" "$tree" || true; cat "$work/fast.txt"; } >"$work/cand.txt"
  "$reference" -f "$sigs" --only "$work/cand.txt" "$tree" >"$work/ref.txt"
  same=$(cmp -s "$work/fast.txt" "$work/ref.txt" && echo "yes ($(wc -l <"$work/ref.txt"))" || echo "NO")
  files=$(find "$tree" -type f ! -name .done | wc -l)
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
  row=$(printf '| %s | %s | %.3f s |' "$c" "$files" "${t[0]}")
  for k in "${!base_scans[@]}"; do row="$row $(printf '%.3f s' "${t[$((5 + k))]}") |"; done
  row="$row $(printf '%.3f s | %.3f s | %.3f s | %.3f s | %s | %s | %s | %s |' "${t[1]}" "${t[2]}" \
    "${t[3]}" "${t[4]}" "$(ratio "${t[0]}" "${t[1]}")" "$(ratio "${t[0]}" "${t[2]}")" \
    "$(ratio "${t[0]}" "${t[3]}")" "$(ratio "${t[0]}" "${t[4]}")")"
  for k in "${!base_scans[@]}"; do row="$row $(ratio "${t[0]}" "${t[$((5 + k))]}") |"; done
  echo "$row $((rss / 1024)) MiB | $same |" | tee -a "$out"
done

for c in $extra; do
  case "$c" in
    cold)
      if [ "$(id -u)" -ne 0 ]; then
        echo "cold: skipped (dropping the page cache needs root)" | tee -a "$out"
        continue
      fi
      tree="$dir/web"; sigs="$dir/sigs/default.txt"
      labels=(default "-j 4" "-j 8" "-j 16" "rg" "rg -j4" "rg -j8" "rg -j16")
      cmds=("$scan --no-log -q" "$scan --no-log -q -j 4" "$scan --no-log -q -j 8" "$scan --no-log -q -j 16"
        "rg -lF --no-ignore --hidden" "rg -lF --no-ignore --hidden -j4"
        "rg -lF --no-ignore --hidden -j8" "rg -lF --no-ignore --hidden -j16")
      for k in "${!base_scans[@]}"; do
        labels+=("${base_names[$k]} default")
        cmds+=("${base_scans[$k]} --no-log -q")
      done
      for k in "${!cmds[@]}"; do : >"$work/cold$k"; done
      for r in $(seq 1 "$runs"); do
        for k in "${!cmds[@]}"; do
          sync
          echo 3 >/proc/sys/vm/drop_caches
          s0=$(date +%s.%N)
          ${cmds[$k]} -f "$sigs" "$tree" >/dev/null 2>&1 || true
          s1=$(date +%s.%N)
          echo "$s1 - $s0" | bc >>"$work/cold$k"
        done
      done
      {
        echo
        echo "Cold web tree (page cache dropped before each run; medians of $runs):"
        echo
        echo "| command | wall |"
        echo "|---|---|"
        for k in "${!cmds[@]}"; do
          t=$(median_of <"$work/cold$k")
          printf '| %s | %.3f s |\n' "${labels[$k]}" "$t"
          eval "cold_$k=$t"
        done
        # shellcheck disable=SC2154
        awk -v d="$cold_0" -v a="$cold_1" -v b="$cold_2" -v c="$cold_3" -v r0="$cold_4" -v r1="$cold_5" \
          -v r2="$cold_6" -v r3="$cold_7" 'function min(x, y) { return x < y ? x : y }
          BEGIN { q = min(a, min(b, c)); r = min(r0, min(r1, min(r2, r3)));
            printf "\nThe default costs %.2f x the best -j, and %.2f x ripgrep'"'"'s best.\n", d / q, d / r }'
      } | tee -a "$out"
      ;;
    busy)
      # Two busy loops hold the cores and the cache is warm: nothing waits on the disk, so the
      # default scan should keep one worker per core and be no slower than -j 2. The most
      # threads a default scan had, sampled every 10 ms, shows any pile-up.
      tree="$dir/web"; sigs="$dir/sigs/default.txt"
      loops=()
      for _ in 1 2; do (while :; do :; done) & loops+=($!); done
      labels=(default "-j 2")
      cmds=("$scan --no-log -q -f $sigs $tree" "$scan --no-log -q -j 2 -f $sigs $tree")
      for k in "${!base_scans[@]}"; do
        labels+=("${base_names[$k]} default" "${base_names[$k]} -j 2")
        cmds+=("${base_scans[$k]} --no-log -q -f $sigs $tree" "${base_scans[$k]} --no-log -q -j 2 -f $sigs $tree")
      done
      hyperfine -N -i --warmup 1 --runs "$runs" --style none --export-json "$work/b.json" \
        "${cmds[@]}" >/dev/null 2>&1
      mapfile -t bt < <(jq -r '.results[].median' "$work/b.json")
      most_threads() {
        $1 >/dev/null 2>&1 &
        local pid=$! most=0 n
        while n=$(awk '/^Threads:/{print $2}' "/proc/$pid/status" 2>/dev/null) && [ -n "$n" ]; do
          [ "$n" -gt "$most" ] && most=$n
          sleep 0.01
        done
        wait "$pid" || true
        echo "$most"
      }
      {
        echo
        echo "Two busy loops on the cores, warm web tree, 8 signatures (medians of $runs):"
        echo
        echo "| command | wall | most threads |"
        echo "|---|---|---|"
        for k in "${!cmds[@]}"; do
          printf '| %s | %.3f s | %s |\n' "${labels[$k]}" "${bt[$k]}" "$(most_threads "${cmds[$k]}")"
        done
        awk -v d="${bt[0]}" -v j="${bt[1]}" 'BEGIN { printf "\nThe default costs %.2f x -j 2.\n", d / j }'
      } | tee -a "$out"
      kill "${loops[@]}"
      ;;
    window)
      mkdir -p "$work/empty"
      w20=$("$repo/bench/window.sh" "$dir/hit20k" "$runs" | tail -1)
      w0=$("$repo/bench/window.sh" "$work/empty" "$runs" | tail -1)
      {
        echo
        echo "The window on Xvfb, start button to notice: $w20"
        echo "The same on an empty folder (the notice and the X round trips alone): $w0"
      } | tee -a "$out"
      ;;
    startup)
      # One file: the signatures are compiled when the first file is examined.
      mkdir -p "$work/one"
      echo x >"$work/one/a.php"
      hyperfine -N -i --warmup 1 --runs "$runs" --style none --export-json "$work/s.json" \
        "$scan --no-log -q -f $dir/sigs/sig1000.txt $work/one" \
        "$scan --no-log -q -f $dir/sigs/default.txt $work/one" >/dev/null 2>&1
      mapfile -t st < <(jq -r '.results[].median' "$work/s.json")
      {
        echo
        awk -v a="${st[0]}" -v b="${st[1]}" -v w="${median[web/1000]:-0}" 'BEGIN {
          printf "Start-up: a folder of one file with 1,000 signatures %.3f s, with 8 %.3f s", a, b;
          if (w > 0) printf "; the 1,000 signatures'"'"' start-up is %.1f %% of the web/1000 scan", 100 * a / w;
          printf ".\n" }'
      } | tee -a "$out"
      ;;
  esac
done

{
  echo
  [ -n "${first_hit:-}" ] &&
    awk -v f="$first_hit" -v w="$whole_scan" \
      'BEGIN{printf "million/8: the first hit printed after %.3f s of a %.3f s scan (%.1f %%).\n", f, w, 100*f/w}'
  [ -n "${median[web/8]:-}" ] && [ -n "${median[web/1000]:-}" ] &&
    awk -v a="${median[web/1000]}" -v b="${median[web/8]}" \
      'BEGIN{printf "1,000 signatures cost %.2f x what 8 cost (web).\n", a/b}'
  [ -n "${median[webjson]:-}" ] && [ -n "${median[web/8]:-}" ] &&
    awk -v a="${median[webjson]}" -v b="${median[web/8]}" \
      'BEGIN{printf "--json costs %.2f x the plain paths (web, 8 signatures).\n", a/b}'
  [ -n "${median[allhit]:-}" ] && [ -n "${median[nohit]:-}" ] &&
    awk -v a="${median[allhit]}" -v b="${median[nohit]}" \
      'BEGIN{printf "The all-hit tree costs %.2f x a no-hit scan of it.\n", a/b}'
  echo
  echo "Reproduce: bench/make_corpus.sh && bench/run.sh --runs $runs"
} | tee -a "$out"
