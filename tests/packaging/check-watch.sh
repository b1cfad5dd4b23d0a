#!/usr/bin/env bash
# check-watch.sh WRAPPER SCANNER CONF: checks the watch's wrapper (quarnel-watch) with its settings
# and scanner handed in: the arguments it hands the scanner for a nightly.conf, that it execs the
# scanner (so that the unit's main process is the scanner, which a reload signals), the lines it
# refuses, and "not configured". The arguments are told by the stand-in scanner
# (stub-quarnel-scan); SCANNER, the real one, watches a folder once its --help lists --watch.
# CONF is the stock nightly.conf. Run by the build's tests on the source tree and by
# check-packages.sh on the unpacked package.
set -euo pipefail
watch=$(readlink -f "$1")
scanner=$(readlink -f "$2")
stock=$(readlink -f "$3")
stub=$(cd "$(dirname "$0")" && pwd)/stub-quarnel-scan
source "$(dirname "$0")/counted_checks.sh"

# watch_run CONF [LEGACY]: the wrapper with the stand-in scanner; its exit status in $status, its
# process id in $pid.
watch_run() {
  status=0
  QUARNEL_NIGHTLY_CONF=$1 QUARNEL_FOLDERS=${2:-$tmp/no-legacy-list} LOGS_DIRECTORY=$tmp/logs \
    QUARNEL_SCAN=$stub "$watch" >"$tmp/watch-out" 2>"$tmp/watch-err" &
  pid=$!
  wait "$pid" || status=$?
}

# Each case: nightly.conf's lines, then the arguments they must give after the fixed ones, "|"
# between lines. Options in the order written, then the folders; settings taken as written,
# never run (the $(...) and the quote reach the scanner as they are).
watch_arguments() {
  local conf want fixed
  fixed="--watch|--explain|--line-buffered|--no-log|--report|$tmp/logs/watch.jsonl"
  while IFS='>' read -r conf want; do
    tr '|' '\n' <<<"$conf" >"$tmp/args.conf"
    watch_run "$tmp/args.conf"
    [ "$status" -eq 0 ] || { echo "'$conf': exit status $status"; cat "$tmp/watch-err"; return 1; }
    [ "$(head -1 "$tmp/watch-out")" = "$pid" ] ||
      { echo "'$conf': the scanner ran as a child, not in the wrapper's place (exec)"; return 1; }
    diff <(tail -n +2 "$tmp/watch-out") <(tr '|' '\n' <<<"$fixed|$want") ||
      { echo "from '$conf'"; return 1; }
  done <<'TABLE'
FOLDER=/srv/www>--|/srv/www
FOLDER=/srv/www|OPTION=--rules php|# a comment||FOLDER=/home/a b/$(touch /tmp/pwned)|OPTION=-j 2>--rules=php|-j|2|--|/srv/www|/home/a b/$(touch /tmp/pwned)
OPTION=--exclude-dir=wp-content/cache|FOLDER=/home/o'brien/www|OPTION=--known-good /etc/quarnel/known good.txt>--exclude-dir=wp-content/cache|--known-good=/etc/quarnel/known good.txt|--|/home/o'brien/www
OPTION=-e eval (|OPTION=--defaults|FOLDER=/srv/it's 'quoted'>-e|eval (|--defaults|--|/srv/it's 'quoted'
TABLE
}
check "nightly.conf: options as written, then the folders, handed to the scanner by exec" \
  watch_arguments

# The folder list of earlier packages is watched too, after nightly.conf's folders.
watch_legacy() {
  printf '# web roots\n/srv/old\n\n/home/a b/public_html' >"$tmp/folders"
  printf 'FOLDER=/srv/www\n' >"$tmp/legacy.conf"
  watch_run "$tmp/legacy.conf" "$tmp/folders"
  [ "$status" -eq 0 ] || { echo "exit status $status"; return 1; }
  diff <(sed -n '/^--$/,$p' "$tmp/watch-out") \
    <(printf '%s\n' -- /srv/www /srv/old '/home/a b/public_html')
}
check "the folder list of earlier packages is watched after nightly.conf's folders" watch_legacy

# Until a folder is set, the unit stays stopped, not failed: nothing is started.
watch_unconfigured() {
  local conf
  cp "$stock" "$tmp/stock.conf"
  for conf in "$tmp/stock.conf" "$tmp/missing.conf"; do
    watch_run "$conf"
    [ "$status" -eq 0 ] || { echo "$conf: exit status $status, 0 expected"; return 1; }
    grep -qx "quarnel-watch: not configured: no FOLDER= line in $conf" "$tmp/watch-err" ||
      { cat "$tmp/watch-err"; return 1; }
    [ ! -s "$tmp/watch-out" ] || { echo "$conf: the scanner was started"; return 1; }
  done
}
check "the stock or a missing nightly.conf: \"not configured\", exit 0, no watch" watch_unconfigured

# A line that cannot be read stops the wrapper, as it stops the nightly scan, before the watch:
# the file, the line and what to write instead. Each line: the setting, then what the message
# must hold.
watch_refused() {
  local line hint
  while IFS='>' read -r line hint; do
    printf '%s\n' 'FOLDER=/srv/www' "$line" >"$tmp/bad.conf"
    watch_run "$tmp/bad.conf"
    [ "$status" -eq 2 ] || { echo "'$line': exit status $status, 2 expected"; return 1; }
    grep -qF "quarnel-watch: $tmp/bad.conf:2: $hint" "$tmp/watch-err" ||
      { echo "'$line': not told with '$hint':"; cat "$tmp/watch-err"; return 1; }
    [ ! -s "$tmp/watch-out" ] || { echo "'$line': the scanner was started"; return 1; }
  done <<'TABLE'
FOLDERS=/srv/www>not FOLDER=PATH or OPTION=--NAME [VALUE]
FOLDER=srv/www>not an absolute path: write FOLDER=/srv/www
OPTION=-- /srv/www>-- is not an option: a folder goes in a FOLDER= line
OPTION=/srv/www>an option starts with -
 OPTION=--defaults>a setting starts the line: write OPTION=--defaults
TABLE
}
check "nightly.conf: a line that cannot be read is refused with its line and a fix, no watch" \
  watch_refused

# The real scanner, once it watches: a shell written into the folder is a line of standard output
# (the journal's) and a record of the report; SIGHUP keeps it watching; SIGTERM ends it with 0,
# the report ending in its summary.
until_seen() {  # until_seen FILE PATTERN: waits up to 10 s for PATTERN in FILE, else ends $pid
  local n
  for n in $(seq 100); do
    grep -q -- "$2" "$1" && return 0
    sleep 0.1
  done
  echo "no '$2' in $1 after 10 s:"
  cat "$1" "$tmp/real-err"
  kill "$pid"
  return 1
}
watch_real() {
  local web=$tmp/real-web
  mkdir -p "$web" "$tmp/logs"
  printf 'FOLDER=%s\nOPTION=-e eval(\n' "$web" >"$tmp/real.conf"
  QUARNEL_NIGHTLY_CONF=$tmp/real.conf QUARNEL_FOLDERS=$tmp/no-legacy-list \
    LOGS_DIRECTORY=$tmp/logs QUARNEL_SCAN=$scanner "$watch" >"$tmp/real-out" 2>"$tmp/real-err" &
  pid=$!
  until_seen "$tmp/real-err" 'watching' || return 1
  printf '<?php eval($_POST[1]);' >"$web/up.php"
  until_seen "$tmp/real-out" 'up.php' || return 1
  diff "$tmp/real-out" <(printf '%s\n' "$web/up.php:1:6: eval(") || { kill "$pid"; return 1; }
  grep -qF "\"type\":\"hit\",\"path\":{\"text\":\"$web/up.php\"}" "$tmp/logs/watch.jsonl" ||
    { kill "$pid"; cat "$tmp/logs/watch.jsonl"; return 1; }
  kill -HUP "$pid"
  sleep 0.5
  kill -0 "$pid" || { echo "SIGHUP ended the watch"; cat "$tmp/real-err"; return 1; }
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "SIGTERM: exit status $status, 0 expected"; cat "$tmp/real-err"; return 1; }
  tail -n 1 "$tmp/logs/watch.jsonl" | grep -q '^{"type":"summary",' ||
    { echo "the report does not end in a summary:"; tail -n 2 "$tmp/logs/watch.jsonl"; return 1; }
}
# Its whole --help first: grep -q would end the pipe early, and pipefail count that.
if grep -q -- '--watch' <<<"$("$scanner" --help)"; then
  check "the wrapper with the real scanner: a shell that lands is told and reported; HUP, TERM" \
    watch_real
else
  echo "watch: $scanner has no --watch yet, checked with the stand-in only"
fi

echo "watch: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
