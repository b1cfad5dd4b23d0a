#!/usr/bin/env bash
# check-packages.sh DIR: checks the Debian packages that scripts/package.sh left in DIR as a
# server gets them: unpacked with dpkg -x into a temporary folder, never installed on this machine.
set -euo pipefail
dir=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
here=$src/tests/packaging
source "$(dirname "$0")/counted_checks.sh"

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
  etc/quarnel/nightly.conf etc/quarnel/known-good.txt usr/share/doc/quarnel-scan/copyright \
  usr/share/doc/quarnel-scan/changelog.gz
check "quarnel holds the window, its page, its .desktop entry and its icon" holds "$window_deb" \
  usr/bin/quarnel usr/share/man/man1/quarnel.1.gz usr/share/applications/quarnel.desktop \
  usr/share/icons/hicolor/scalable/apps/quarnel.svg usr/share/doc/quarnel/copyright \
  usr/share/doc/quarnel/changelog.gz
check "an administrator's nightly settings and known-good list survive upgrades (conffiles)" \
  sh -c "dpkg-deb --ctrl-tarfile '$scan_deb' | tar -xO ./conffiles | grep -c -x -e /etc/quarnel/nightly.conf -e /etc/quarnel/known-good.txt | grep -qx 2"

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

# The nightly wrapper, with the unpacked scanner and the stock settings (check-nightly.sh, which
# the build's tests also run on the source tree).
check "the nightly scan's wrapper, settings and alerts with the packaged scanner" \
  bash "$here/check-nightly.sh" "$x/usr/libexec/quarnel/quarnel-nightly-scan" \
  "$x/usr/bin/quarnel-scan" "$x/etc/quarnel/nightly.conf"

echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
