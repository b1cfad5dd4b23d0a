#!/usr/bin/env bash
# check-nightly.sh WRAPPER SCANNER CONF: checks the nightly scan's wrapper (quarnel-nightly-scan)
# with its settings, report folder and scanner handed in: how nightly.conf is read, the
# baseline it keeps, and that a hit fails every night, named, until its file is known good. CONF
# is the stock nightly.conf, SCANNER a quarnel-scan that finds the shipped rules (--rules php).
# Run by the build's tests on the source tree and by check-packages.sh on the unpacked package.
set -euo pipefail
nightly_scan=$(readlink -f "$1")
scanner=$(readlink -f "$2")
stock=$(readlink -f "$3")
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/counted_checks.sh"

# The stub scanner prints its arguments, then a summary record when told the scan ran to its
# end, and exits with STUB_STATUS.
printf '#!/bin/sh\nprintf "%%s\\n" "$@"\n[ "$STUB_STATUS" = 2 ] || echo %s\nexit "$STUB_STATUS"\n' \
  "'{\"type\":\"summary\"}'" >"$tmp/args-scan"
chmod +x "$tmp/args-scan"
nightly_run() {  # nightly_run CONF LOGS STATUS [SCANNER]: the wrapper's exit status in $status
  status=0
  QUARNEL_NIGHTLY_CONF=$1 QUARNEL_FOLDERS=$tmp/no-legacy-list LOGS_DIRECTORY=$2 STUB_STATUS=$3 \
    QUARNEL_SCAN=${4:-$tmp/args-scan} "$nightly_scan" >"$tmp/nightly-out" 2>"$tmp/nightly-err" ||
    status=$?
}

# The folder list of earlier packages still works: folders handed over whole and in order, the
# scanner's exit status passed on.
nightly_legacy() {
  local logs=$tmp/legacy-logs status=0
  mkdir -p "$logs"
  printf '# web roots\n/srv/www\n\n/home/a b/public_html\n#/not/this\n/srv/last' >"$tmp/folders"
  QUARNEL_NIGHTLY_CONF=$tmp/no-conf QUARNEL_FOLDERS=$tmp/folders LOGS_DIRECTORY=$logs \
    QUARNEL_SCAN=$tmp/args-scan STUB_STATUS=3 "$nightly_scan" || status=$?
  [ "$status" -eq 3 ] || { echo "exit status $status, 3 expected"; return 1; }
  ls "$logs" | grep -qxE 'scan-[0-9]{8}T[0-9]{6}Z\.jsonl' || { ls "$logs"; return 1; }
  diff "$logs"/scan-*.jsonl <(printf '%s\n' --json --strict --no-log -- /srv/www \
    '/home/a b/public_html' /srv/last '{"type":"summary"}')
}
check "the nightly scan still reads /etc/quarnel/folders and passes the exit status on" nightly_legacy

# Until a folder is set, the timer fails nothing and writes nothing.
nightly_unconfigured() {
  local logs=$tmp/unconfigured-logs conf
  mkdir -p "$logs"
  cp "$stock" "$tmp/stock.conf"
  for conf in "$tmp/stock.conf" "$tmp/missing.conf"; do
    nightly_run "$conf" "$logs" 1
    [ "$status" -eq 0 ] || { echo "$conf: exit status $status, 0 expected"; return 1; }
    grep -q 'not configured' "$tmp/nightly-err" || { cat "$tmp/nightly-err"; return 1; }
  done
  [ -z "$(ls -A "$logs")" ] || { echo "written:"; ls "$logs"; return 1; }
}
check "the stock or a missing nightly.conf: \"not configured\", exit 0, no report" nightly_unconfigured

# Settings are taken as written, never run: options in order before --, then the folders; the
# first complete report is the second run's --baseline; a broken run's report is no baseline.
nightly_baseline() {
  local logs=$tmp/baseline-logs first second
  mkdir -p "$logs"
  # The $(...) must reach the scanner untouched.
  local odd="/home/a b/\$(touch $tmp/pwned)"
  printf '%s\n' '# web roots' 'FOLDER=/srv/www' 'OPTION=--defaults' "FOLDER=$odd" '' \
    'OPTION=--exclude-dir=wp-content/cache' 'OPTION=--known-good=/etc/quarnel/known good.txt' \
    >"$tmp/nightly.conf"
  local folders=(-- /srv/www "$odd")
  local options=(--json --strict --no-log --defaults --exclude-dir=wp-content/cache
    '--known-good=/etc/quarnel/known good.txt')
  nightly_run "$tmp/nightly.conf" "$logs" 1
  [ "$status" -eq 1 ] || { echo "first run: exit status $status, 1 expected"; return 1; }
  [ ! -e "$tmp/pwned" ] || { echo "a setting was run as shell code"; return 1; }
  first=$(ls "$logs"/scan-*.jsonl | head -1)
  diff "$first" <(printf '%s\n' "${options[@]}" "${folders[@]}" '{"type":"summary"}') || return 1
  [ "$(readlink -f "$logs/previous.jsonl")" = "$(readlink -f "$first")" ] || return 1

  nightly_run "$tmp/nightly.conf" "$logs" 0
  [ "$status" -eq 0 ] || { echo "second run: exit status $status, 0 expected"; return 1; }
  second=$(ls "$logs"/scan-*.jsonl | grep -vxF "$first")
  [ -n "$second" ] || { echo "the second run wrote over the first"; return 1; }
  diff "$second" <(printf '%s\n' "${options[@]}" --baseline "$logs/previous.jsonl" \
    "${folders[@]}" '{"type":"summary"}') || return 1
  [ "$(readlink -f "$logs/previous.jsonl")" = "$(readlink -f "$second")" ] || return 1

  nightly_run "$tmp/nightly.conf" "$logs" 2
  [ "$status" -eq 2 ] || { echo "broken run: exit status $status, 2 expected"; return 1; }
  [ "$(readlink -f "$logs/previous.jsonl")" = "$(readlink -f "$second")" ] ||
    { echo "a broken run's report became the baseline"; return 1; }
}
check "nightly.conf: settings taken as written; the last complete report is the --baseline" \
  nightly_baseline

# An option and its value in one line, either way; a long option gets its value after "=", so
# that quarnel-scan refuses a value on an option that takes none instead of scanning it as a
# folder. Each line: the setting, then the arguments it must give, one a line.
nightly_option_forms() {
  local logs=$tmp/forms-logs setting want
  mkdir -p "$logs"
  while IFS='|' read -r setting want; do
    printf '%s\n' 'FOLDER=/srv/www' "$setting" >"$tmp/forms.conf"
    nightly_run "$tmp/forms.conf" "$logs" 0
    [ "$status" -eq 0 ] || { echo "'$setting': exit status $status"; cat "$tmp/nightly-err"; return 1; }
    diff <(sed -n '4,/^--$/p' "$(ls -t "$logs"/scan-*.jsonl | head -1)" | sed '$d') \
      <(tr '|' '\n' <<<"$want") || { echo "from '$setting'"; return 1; }
    rm -f "$logs"/*
  done <<'TABLE'
OPTION=--exclude-dir wp-content/cache|--exclude-dir=wp-content/cache
OPTION=--exclude-dir=wp-content/cache|--exclude-dir=wp-content/cache
OPTION=--exclude-dir  	 wp-content/a cache|--exclude-dir=wp-content/a cache
OPTION=--known-good /etc/quarnel/known good.txt|--known-good=/etc/quarnel/known good.txt
OPTION=--known-good=/etc/quarnel/known good.txt|--known-good=/etc/quarnel/known good.txt
OPTION=--defaults|--defaults
OPTION=-j 2|-j|2
OPTION=-j2|-j2
OPTION=-e eval (|-e|eval (
TABLE
}
check "nightly.conf: OPTION=--NAME VALUE and OPTION=--NAME=VALUE give the option its value" \
  nightly_option_forms

# A line the wrapper cannot read stops it before the scan, naming the line and what to write
# instead: a typo would scan less. Each line: the setting, then what the message must hold.
nightly_refused() {
  local logs=$tmp/refused-logs line hint
  mkdir -p "$logs"
  while IFS='|' read -r line hint; do
    printf '%s\n' 'FOLDER=/srv/www' "$line" >"$tmp/bad.conf"
    nightly_run "$tmp/bad.conf" "$logs" 0
    [ "$status" -eq 2 ] || { echo "'$line': exit status $status, 2 expected"; return 1; }
    grep -qF "bad.conf:2: " "$tmp/nightly-err" && grep -qF -- "$hint" "$tmp/nightly-err" ||
      { echo "'$line': no 'bad.conf:2:' with '$hint':"; cat "$tmp/nightly-err"; return 1; }
  done <<'TABLE'
FOLDERS=/srv/www|FOLDER=PATH or OPTION=--NAME [VALUE]
FOLDER=|write FOLDER=/var/www
FOLDER=srv/www|write FOLDER=/srv/www
OPTION=--|a folder goes in a FOLDER= line
OPTION=-- /srv/www|a folder goes in a FOLDER= line
OPTION=-|- is not an option
OPTION=/srv/www|FOLDER=/srv/www for a folder
 FOLDER=/srv/www|write FOLDER=/srv/www
TABLE
  [ -z "$(ls -A "$logs")" ] || { echo "scanned:"; ls "$logs"; return 1; }
}
check "nightly.conf: a line that cannot be read is refused with its line and a fix, nothing scanned" \
  nightly_refused

# The real scanner: its report of the planted files is complete, so it becomes the baseline; an
# unchanged second night still fails, and names each hit as still there.
nightly_real() {
  local logs=$tmp/real-logs
  mkdir -p "$logs"
  printf 'FOLDER=%s\n' "$src/examples/webroot" >"$tmp/real.conf"
  nightly_run "$tmp/real.conf" "$logs" - "$scanner"
  [ "$status" -eq 1 ] || { echo "exit status $status, 1 expected"; cat "$tmp/nightly-err"; return 1; }
  [ "$(grep -c '"type":"hit"' "$logs"/scan-*.jsonl)" -eq 3 ] || return 1
  [ -f "$logs/previous.jsonl" ] || { echo "no baseline kept"; return 1; }
  nightly_run "$tmp/real.conf" "$logs" - "$scanner"
  [ "$status" -eq 1 ] || { echo "unchanged night: exit status $status, 1 expected"; return 1; }
  [ "$(grep -c '^still there: ' "$tmp/nightly-out")" -eq 3 ] || { cat "$tmp/nightly-out"; return 1; }
}
check "the nightly scan with the real scanner: a report, kept as the next baseline" nightly_real

# The stock settings with the real scanner on a web root with a shell that only the shipped rules
# find: it fails the run every night, named, until its hash is in the known-good list; a shell
# excluded in the one-line form is left out. Each night's output is compared whole.
nightly_alerts_persist() {
  local logs=$tmp/persist-logs web=$tmp/persist-web list=$tmp/known-good.txt night
  mkdir -p "$logs" "$web/wp-content/cache"
  printf '<?php\necho "hello";\n' >"$web/index.php"
  printf '<?php\n$f=$_GET["f"];\n$f($_POST["x"]);\n' >"$web/up.php"
  printf '<?php\n$f=$_GET["f"];\n$f($_POST["x"]);\n' >"$web/wp-content/cache/page.php"
  : >"$list"
  { sed "s#/etc/quarnel/known-good.txt#$list#" "$stock"
    printf '%s\n' "FOLDER=$web" 'OPTION=--exclude-dir wp-content/cache'; } >"$tmp/persist.conf"
  local named="$web/up.php:2: php.request-variable-called: \$f=\$_GET['f'];\$f("
  for night in new 'still there' 'still there'; do
    nightly_run "$tmp/persist.conf" "$logs" - "$scanner"
    [ "$status" -eq 1 ] || { echo "$night: exit status $status, 1 expected"; cat "$tmp/nightly-err"; return 1; }
    diff "$tmp/nightly-out" <(printf '%s: %s\n' "$night" "$named") || return 1
    grep -qF "1 hit not known good" "$tmp/nightly-err" && grep -qF "sha256sum FILE >> $list" \
      "$tmp/nightly-err" || { cat "$tmp/nightly-err"; return 1; }
  done
  # The one-liner of nightly.conf accepts it.
  sha256sum "$web/up.php" >>"$list"
  nightly_run "$tmp/persist.conf" "$logs" - "$scanner"
  [ "$status" -eq 0 ] || { echo "accepted: exit status $status, 0 expected"; cat "$tmp/nightly-out" "$tmp/nightly-err"; return 1; }
  diff "$tmp/nightly-out" <(printf 'known good: %s\n' "$web/up.php") || return 1
  # A byte more and it is a hit again.
  printf ' ' >>"$web/up.php"
  nightly_run "$tmp/persist.conf" "$logs" - "$scanner"
  [ "$status" -eq 1 ] || { echo "changed: exit status $status, 1 expected"; return 1; }
  diff "$tmp/nightly-out" <(printf 'new: %s\n' "$named")
}
check "a shell fails the nightly run night after night, named, until its hash is known good" \
  nightly_alerts_persist

echo "nightly: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
