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
check "quarnel-scan holds the scanner, its page, the PHP patterns and the nightly scan" holds \
  "$scan_deb" usr/bin/quarnel-scan usr/share/man/man1/quarnel-scan.1.gz \
  usr/share/quarnel/php-webshell.regex \
  usr/lib/systemd/system/quarnel-scan.service usr/lib/systemd/system/quarnel-scan.timer \
  usr/libexec/quarnel/quarnel-nightly-scan usr/lib/tmpfiles.d/quarnel.conf etc/quarnel/folders
check "quarnel holds the window, its page, its .desktop entry and its icon" holds "$window_deb" \
  usr/bin/quarnel usr/share/man/man1/quarnel.1.gz usr/share/applications/quarnel.desktop \
  usr/share/icons/hicolor/scalable/apps/quarnel.svg
check "an administrator's folder list survives upgrades (conffile)" \
  sh -c "dpkg-deb --ctrl-tarfile '$scan_deb' | tar -xO ./conffiles | grep -qx /etc/quarnel/folders"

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

# The wrapper hands the listed folders over whole, in order, and passes the exit status on.
nightly() {
  local logs=$tmp/nightly-logs status=0
  mkdir -p "$logs"
  printf '#!/bin/sh\nprintf "%%s\\n" "$@"\nexit 3\n' >"$tmp/args-scan"
  chmod +x "$tmp/args-scan"
  printf '# web roots\n/srv/www\n\n/home/a b/public_html\n#/not/this\n/srv/last' >"$tmp/folders"
  QUARNEL_FOLDERS=$tmp/folders LOGS_DIRECTORY=$logs QUARNEL_SCAN=$tmp/args-scan \
    "$x/usr/libexec/quarnel/quarnel-nightly-scan" || status=$?
  [ "$status" -eq 3 ] || { echo "exit status $status, 3 expected"; return 1; }
  ls "$logs" | grep -qxE 'scan-[0-9]{8}T[0-9]{6}Z\.jsonl' || { ls "$logs"; return 1; }
  diff "$logs"/scan-*.jsonl <(printf '%s\n' --json --strict --no-log -- /srv/www \
    '/home/a b/public_html' /srv/last) || return 1
  printf '# nothing yet\n' >"$tmp/folders"
  status=0
  QUARNEL_FOLDERS=$tmp/folders LOGS_DIRECTORY=$logs QUARNEL_SCAN=$tmp/args-scan \
    "$x/usr/libexec/quarnel/quarnel-nightly-scan" || status=$?
  [ "$status" -eq 2 ]
}
check "the nightly scan passes the listed folders and the exit status, and 2 for no folder" nightly

echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
