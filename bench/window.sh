#!/usr/bin/env bash
# The window's cost next to quarnel-scan's on a tree where every file is a hit: the Linux window
# runs on Xvfb, its signature box is set to "<?php" with the X keyboard, and the time runs from
# the press of the start button to the notice. quarnel-scan scans the same tree with the same
# signature and writes its log too. Prints one line per run and the medians' ratio.
# Usage: bench/window.sh TREE RUNS     (needs Xvfb and xdotool: scripts/deps.sh qt bench)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
tree=$1
runs=${2:-5}
build="$repo/build-bench-window"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_TESTS=OFF \
  -DQUARNEL_BUILD_QT=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target quarnel quarnel-scan >/dev/null

# shellcheck source=tests/qt/x_session.sh
. "$repo/tests/qt/x_session.sh"
# A copy outside the build tree keeps its log in $XDG_STATE_HOME/quarnel, as an installed one does.
mkdir -p "$work/bin"
cp "$build/app/qt/quarnel" "$work/bin/quarnel"
export XDG_STATE_HOME=$work/state
hits=$(find "$tree" -type f | wc -l)
now() { date +%s.%N; }

median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
: >"$work/window.txt"
: >"$work/cli.txt"
for run in $(seq 1 "$runs"); do
  rm -rf "$XDG_STATE_HOME"
  "$work/bin/quarnel" "$tree" >"$work/quarnel.log" 2>&1 &
  quarnel=$!
  pids+=("$quarnel")
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Quarnel  -')
  # The signature box: everything in it replaced by the one signature.
  xdotool mousemove --window "$wid" 100 100 click 1 key ctrl+a type '<?php'
  sleep 0.5
  start=$(now)
  xdotool mousemove --window "$wid" 332 56 click 1
  until xdotool search --onlyvisible --name '^信息：$' >/dev/null 2>&1; do sleep 0.005; done
  end=$(now)
  records=$(grep -s -c -F "$tree/" "$XDG_STATE_HOME/quarnel/list_log.txt" || true)
  records=${records:-0}
  kill "$quarnel" 2>/dev/null || true
  wait "$quarnel" 2>/dev/null || true
  [ "$records" = "$hits" ] || { echo "window.sh: the window logged $records of $hits hits" >&2; exit 1; }
  echo "$end - $start" | bc >>"$work/window.txt"

  printf '<?php\n' >"$work/php.txt"
  start=$(now)
  "$build/app/quarnel-scan" -q --log "$work/cli_log.txt" -f "$work/php.txt" "$tree" >/dev/null || true
  end=$(now)
  rm -f "$work/cli_log.txt"
  echo "$end - $start" | bc >>"$work/cli.txt"
  echo "run $run: window $(tail -1 "$work/window.txt") s, quarnel-scan $(tail -1 "$work/cli.txt") s"
done
w=$(median <"$work/window.txt")
c=$(median <"$work/cli.txt")
awk -v w="$w" -v c="$c" -v n="$hits" \
  'BEGIN{printf "window %.3f s, quarnel-scan %.3f s (medians, %d hits): %.2f x\n", w, c, n, w/c}'
