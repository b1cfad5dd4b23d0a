#!/usr/bin/env bash
# check-packages.sh DIR: checks the Debian packages that scripts/package.sh left in DIR as a
# server gets them: unpacked with dpkg -x into a temporary folder, never installed on this machine.
set -euo pipefail
dir=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
here=$src/tests/packaging
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >"$tmp/out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what" >&2
    sed 's/^/  /' "$tmp/out" >&2
  fi
}

scan_deb=$(ls "$dir"/quarnel-scan_*.deb)
window_deb=$(ls "$dir"/quarnel_*.deb)
version=$(sed -n 's/^project(quarnel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
x=$tmp/root
dpkg -x "$scan_deb" "$x"

# --- the packages' fields and files
versions() {
  [ "$(dpkg-deb -f "$scan_deb" Version)" = "$version" ] &&
    [ "$(dpkg-deb -f "$window_deb" Version)" = "$version" ] &&
    [ "$("$x/usr/bin/quarnel-scan" --version)" = "quarnel-scan $version" ]
}
check "both packages and quarnel-scan --version carry project(VERSION) $version" versions

holds() {  # holds DEB PATH...: each PATH is in DEB's file list
  local deb=$1 list
  shift
  list=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for path in "$@"; do
    grep -qxF "./$path" <<<"$list" || { echo "$deb lacks $path"; return 1; }
  done
}
check "quarnel-scan holds the scanner, its page, the PHP patterns and rules and the nightly scan" \
  holds "$scan_deb" usr/bin/quarnel-scan usr/share/man/man1/quarnel-scan.1.gz \
  usr/share/quarnel/php-webshell.regex usr/share/quarnel/php.rules usr/share/quarnel/php.rules.db \
  usr/lib/systemd/system/quarnel-scan.service usr/lib/systemd/system/quarnel-scan.timer \
  usr/libexec/quarnel/quarnel-nightly-scan usr/lib/tmpfiles.d/quarnel.conf \
  etc/quarnel/nightly.conf usr/share/doc/quarnel-scan/copyright \
  usr/share/doc/quarnel-scan/changelog.gz
check "quarnel holds the window, its page, its .desktop entry and its icon" holds "$window_deb" \
  usr/bin/quarnel usr/share/man/man1/quarnel.1.gz usr/share/applications/quarnel.desktop \
  usr/share/icons/hicolor/scalable/apps/quarnel.svg usr/share/doc/quarnel/copyright \
  usr/share/doc/quarnel/changelog.gz
check "an administrator's nightly settings survive upgrades (conffile)" \
  sh -c "dpkg-deb --ctrl-tarfile '$scan_deb' | tar -xO ./conffiles | grep -qx /etc/quarnel/nightly.conf"

# Debian's own checker: any error or warning fails. Its information lines are printed.
lintian_clean() {
  lintian --fail-on error,warning "$scan_deb" "$window_deb"
}
check "lintian finds no error or warning in either package" lintian_clean
lintian "$scan_deb" "$window_deb" 2>&1 | sed 's/^/lintian: /' || true

# lintian only informs about hardening; here a program without it fails.
hardened() {  # hardened DEB PROGRAM
  local root=$tmp/hardened-$2
  dpkg-deb -x "$1" "$root"
  local program=$root/usr/bin/$2 header segments dynamic symbols sections
  # Read whole before grep -q, which would stop readelf midway under pipefail.
  header=$(readelf -h "$program") segments=$(readelf -lW "$program")
  dynamic=$(readelf -dW "$program") symbols=$(readelf -sW --dyn-syms "$program")
  sections=$(readelf -SW "$program")
  grep -q 'Type: *DYN' <<<"$header" || { echo "$2: not PIE"; return 1; }
  grep -q GNU_RELRO <<<"$segments" || { echo "$2: no RELRO"; return 1; }
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || { echo "$2: no BIND_NOW"; return 1; }
  grep -q '__stack_chk_fail' <<<"$symbols" || { echo "$2: no stack protector"; return 1; }
  grep -qE '__[a-z0-9_]+_chk@' <<<"$symbols" || { echo "$2: nothing fortified"; return 1; }
  ! grep -qE ' \.(comment|symtab) ' <<<"$sections" || { echo "$2: not stripped"; return 1; }
}
check "quarnel-scan is PIE, RELRO, bound now, stack-protected, fortified and stripped" \
  hardened "$scan_deb" quarnel-scan
check "quarnel is PIE, RELRO, bound now, stack-protected, fortified and stripped" \
  hardened "$window_deb" quarnel

# The maintainer scripts on the unpacked tree as an install root: postinst makes the report
# folder from the packaged tmpfiles rule, and reloads systemd only where it runs.
maintainer_scripts() {
  local ctl=$tmp/control root=$tmp/postinst-root
  mkdir -p "$ctl" "$tmp/fake-bin"
  dpkg-deb -e "$scan_deb" "$ctl"
  cp -a "$x" "$root"
  printf '#!/bin/sh\necho "$@" >>"%s"\n' "$tmp/systemctl-calls" >"$tmp/fake-bin/systemctl"
  chmod +x "$tmp/fake-bin/systemctl"
  PATH=$tmp/fake-bin:$PATH DPKG_ROOT=$root sh -e "$ctl/postinst" configure
  [ "$(stat -c %a "$root/var/log/quarnel")" = 750 ] || { echo "no /var/log/quarnel 0750"; return 1; }
  PATH=$tmp/fake-bin:$PATH sh -e "$ctl/postrm" remove
  if [ -d /run/systemd/system ]; then
    [ "$(grep -c daemon-reload "$tmp/systemctl-calls")" = 2 ]
  else
    [ ! -e "$tmp/systemctl-calls" ] || { echo "systemctl called without systemd:"; cat "$tmp/systemctl-calls"; return 1; }
  fi
}
check "postinst makes /var/log/quarnel; postinst and postrm reload systemd only where it runs" \
  maintainer_scripts

# A server gets the scanner without Qt; the dependencies come from dpkg-shlibdeps.
scan_depends() {
  local depends
  depends=$(dpkg-deb -f "$scan_deb" Depends)
  echo "Depends: $depends"
  grep -q 'libc6' <<<"$depends" && ! grep -qi 'qt' <<<"$depends"
}
check "quarnel-scan depends on its shared libraries and on no Qt" scan_depends
check "quarnel depends on Qt Widgets" sh -c "dpkg-deb -f '$window_deb' Depends | grep -q libqt6widgets6"
desktop_entry() {
  dpkg-deb --fsys-tarfile "$window_deb" | tar -xO ./usr/share/applications/quarnel.desktop \
    >"$tmp/quarnel.desktop"
  desktop-file-validate "$tmp/quarnel.desktop" && grep -qx 'Icon=quarnel' "$tmp/quarnel.desktop"
}
check "the .desktop entry is valid and names the packaged icon" desktop_entry

# The installed patterns with the defaults, as the manual's nightly command runs them.
shipped_patterns() {
  local status=0
  (cd "$src" && "$x/usr/bin/quarnel-scan" --no-log -q --defaults \
    --regex-file "$x/usr/share/quarnel/php-webshell.regex" examples/webroot) >/dev/null || status=$?
  [ "$status" -eq 1 ] || { echo "exit status $status, 1 expected"; return 1; }
}

# --- the unpacked scanner and its manual page
sample_scan() {
  local status=0
  (cd "$src" && "$x/usr/bin/quarnel-scan" --no-log -q examples/webroot) >"$tmp/hits" || status=$?
  [ "$status" -eq 1 ] || { echo "exit status $status, 1 expected"; return 1; }
  sort "$tmp/hits" | diff - <(printf '%s\n' examples/webroot/inc/.cache/session.php \
    examples/webroot/uploads/2024/avatar.php examples/webroot/uploads/readme.html)
}
check "the unpacked quarnel-scan finds the three planted files of examples/webroot" sample_scan
check "the installed PHP patterns load with the defaults and find the planted files" shipped_patterns

# The installed rules, from their compiled form: nothing is compiled, so nothing is cached.
shipped_rules() {
  local status=0
  (cd "$src" && env XDG_CACHE_HOME="$tmp/rules-cache" "$x/usr/bin/quarnel-scan" --no-log -q \
    --defaults --rules php examples/webroot) >/dev/null || status=$?
  [ "$status" -eq 1 ] || { echo "exit status $status, 1 expected"; return 1; }
  [ ! -e "$tmp/rules-cache" ] || { echo "the packaged rules were compiled again"; return 1; }
}
check "the installed PHP rules load from their compiled form and scan" shipped_rules

man_page() {
  MANWIDTH=100 man --warnings -l "$x/usr/share/man/man1/quarnel-scan.1.gz" >"$tmp/page" \
    2>"$tmp/warnings" || return 1
  cat "$tmp/warnings"
  [ ! -s "$tmp/warnings" ] || return 1
  for section in SYNOPSIS OPTIONS SIGNATURES 'EXIT STATUS' 'HIT LOG' 'JSON RECORDS' EXAMPLES; do
    grep -qx "$section" "$tmp/page" || { echo "no section $section"; return 1; }
  done
  sh "$here/check-man-options.sh" "$x/usr/bin/quarnel-scan" "$tmp/page"
}
check "man -l renders the packaged page without a warning, every option of --help in it" man_page

# --- the nightly scan
# verify needs the programs the units name: the unpacked ones stand in for /usr. It runs offline
# and says nothing about units that are right, so anything it says is a fault.
units() {
  mkdir -p "$tmp/units"
  sed "s#^ExecStart=/usr/#ExecStart=$x/usr/#" "$x/usr/lib/systemd/system/quarnel-scan.service" \
    >"$tmp/units/quarnel-scan.service"
  cp "$x/usr/lib/systemd/system/quarnel-scan.timer" "$tmp/units/"
  MANPATH=$x/usr/share/man systemd-analyze verify \
    "$tmp/units/quarnel-scan.service" "$tmp/units/quarnel-scan.timer" >"$tmp/verify" 2>&1 || true
  cat "$tmp/verify"
  [ ! -s "$tmp/verify" ]
}
check "systemd-analyze verify finds nothing to say about the units" units
# systemd's exposure scale runs from 0 (confined) to 10 (unconfined) and --threshold in tenths.
check "the service's sandbox keeps its exposure under 2.0" \
  systemd-analyze security --offline=yes --threshold=20 "$tmp/units/quarnel-scan.service"
tmpfiles() {
  systemd-tmpfiles --create --root="$tmp/tmpfiles-root" "$x/usr/lib/tmpfiles.d/quarnel.conf" &&
    [ "$(stat -c %a "$tmp/tmpfiles-root/var/log/quarnel")" = 750 ]
}
check "the tmpfiles.d entry makes the report folder" tmpfiles

# The nightly wrapper, run on the unpacked tree with its settings, report folder and scanner
# handed in. The stub scanner prints its arguments, then a summary record when told the scan ran
# to its end, and exits with STUB_STATUS.
nightly_scan="$x/usr/libexec/quarnel/quarnel-nightly-scan"
printf '#!/bin/sh\nprintf "%%s\\n" "$@"\n[ "$STUB_STATUS" = 2 ] || echo %s\nexit "$STUB_STATUS"\n' \
  "'{\"type\":\"summary\"}'" >"$tmp/args-scan"
chmod +x "$tmp/args-scan"
nightly_run() {  # nightly_run CONF LOGS STATUS [SCANNER]: the wrapper's exit status in $status
  status=0
  QUARNEL_NIGHTLY_CONF=$1 QUARNEL_FOLDERS=$tmp/no-legacy-list LOGS_DIRECTORY=$2 STUB_STATUS=$3 \
    QUARNEL_SCAN=${4:-$tmp/args-scan} "$nightly_scan" 2>"$tmp/nightly-err" || status=$?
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
  cp "$x/etc/quarnel/nightly.conf" "$tmp/stock.conf"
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

# A line the wrapper does not know stops it before the scan: a typo would scan less.
nightly_refused() {
  local logs=$tmp/refused-logs line
  mkdir -p "$logs"
  for line in 'FOLDERS=/srv/www' 'FOLDER=' 'OPTION=--' 'OPTION=/srv/www' ' FOLDER=/srv/www'; do
    printf '%s\n' 'FOLDER=/srv/www' "$line" >"$tmp/bad.conf"
    nightly_run "$tmp/bad.conf" "$logs" 0
    [ "$status" -eq 2 ] || { echo "'$line': exit status $status, 2 expected"; return 1; }
    grep -q 'bad.conf:2:' "$tmp/nightly-err" || { cat "$tmp/nightly-err"; return 1; }
  done
  [ -z "$(ls -A "$logs")" ] || { echo "scanned:"; ls "$logs"; return 1; }
}
check "nightly.conf: an unknown or empty setting is refused with its line, nothing scanned" \
  nightly_refused

# The real scanner: its report of the planted files is complete, so it becomes the baseline; once
# quarnel-scan takes --baseline, an unchanged second night is clean.
nightly_real() {
  local logs=$tmp/real-logs
  mkdir -p "$logs"
  printf 'FOLDER=%s\n' "$src/examples/webroot" >"$tmp/real.conf"
  nightly_run "$tmp/real.conf" "$logs" - "$x/usr/bin/quarnel-scan"
  [ "$status" -eq 1 ] || { echo "exit status $status, 1 expected"; cat "$tmp/nightly-err"; return 1; }
  [ "$(grep -c '"type":"hit"' "$logs"/scan-*.jsonl)" -eq 3 ] || return 1
  [ -f "$logs/previous.jsonl" ] || { echo "no baseline kept"; return 1; }
  "$x/usr/bin/quarnel-scan" --help | grep -q -- --baseline || return 0
  nightly_run "$tmp/real.conf" "$logs" - "$x/usr/bin/quarnel-scan"
  [ "$status" -eq 0 ] || { echo "unchanged night: exit status $status, 0 expected"; return 1; }
}
check "the nightly scan with the packaged scanner: a report, kept as the next baseline" nightly_real

echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
