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
check "quarnel-scan holds the scanner, its page, the PHP patterns and rules, the nightly scan and the watch" \
  holds "$scan_deb" usr/bin/quarnel-scan usr/share/man/man1/quarnel-scan.1.gz \
  usr/share/quarnel/php-webshell.regex usr/share/quarnel/php.rules usr/share/quarnel/php.rules.db \
  usr/lib/systemd/system/quarnel-scan.service usr/lib/systemd/system/quarnel-scan.timer \
  usr/libexec/quarnel/quarnel-nightly-scan usr/lib/tmpfiles.d/quarnel.conf \
  usr/lib/systemd/system/quarnel-watch.service usr/libexec/quarnel/quarnel-watch \
  usr/libexec/quarnel/nightly-conf.sh \
  etc/quarnel/nightly.conf etc/quarnel/known-good.txt usr/share/doc/quarnel-scan/copyright \
  usr/share/doc/quarnel-scan/changelog.gz
check "quarnel holds the window, its page, its .desktop entry and its icon" holds "$window_deb" \
  usr/bin/quarnel usr/share/man/man1/quarnel.1.gz usr/share/applications/quarnel.desktop \
  usr/share/icons/hicolor/scalable/apps/quarnel.svg usr/share/doc/quarnel/copyright \
  usr/share/doc/quarnel/changelog.gz
check "an administrator's nightly settings and known-good list survive upgrades (conffiles)" \
  sh -c "dpkg-deb --ctrl-tarfile '$scan_deb' | tar -xO ./conffiles | grep -c -x -e /etc/quarnel/nightly.conf -e /etc/quarnel/known-good.txt | grep -qx 2"

# Debian's own checker, run once: any error or warning fails. Its information lines are printed.
lintian_status=0
lintian --fail-on error,warning "$scan_deb" "$window_deb" >"$tmp/lintian" 2>&1 || lintian_status=$?
check "lintian finds no error or warning in either package" \
  sh -c 'cat "$1"; exit "$2"' sh "$tmp/lintian" "$lintian_status"
sed 's/^/lintian: /' "$tmp/lintian"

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
# folder from the packaged tmpfiles rule, and reloads systemd only where it runs; there an
# upgrade starts a running watch again (a first install starts nothing), and a removal stops it.
maintainer_scripts() {
  local ctl=$tmp/control root=$tmp/postinst-root calls=$tmp/systemctl-calls
  mkdir -p "$ctl" "$tmp/fake-bin"
  dpkg-deb -e "$scan_deb" "$ctl"
  cp -a "$x" "$root"
  for program in systemctl deb-systemd-invoke; do
    printf '#!/bin/sh\necho %s "$@" >>"%s"\n' "$program" "$calls" >"$tmp/fake-bin/$program"
    chmod +x "$tmp/fake-bin/$program"
  done
  PATH=$tmp/fake-bin:$PATH DPKG_ROOT=$root sh -e "$ctl/postinst" configure
  [ "$(stat -c %a "$root/var/log/quarnel")" = 750 ] || { echo "no /var/log/quarnel 0750"; return 1; }
  PATH=$tmp/fake-bin:$PATH DPKG_ROOT=$root sh -e "$ctl/postinst" configure 0.0.9
  PATH=$tmp/fake-bin:$PATH sh -e "$ctl/prerm" upgrade 0.2.0
  PATH=$tmp/fake-bin:$PATH sh -e "$ctl/prerm" remove
  PATH=$tmp/fake-bin:$PATH sh -e "$ctl/postrm" remove
  if [ -d /run/systemd/system ]; then
    diff "$calls" <(printf '%s\n' 'systemctl --system daemon-reload' \
      'systemctl --system daemon-reload' 'deb-systemd-invoke restart quarnel-watch.service' \
      'deb-systemd-invoke stop quarnel-watch.service' 'systemctl --system daemon-reload')
  else
    [ ! -e "$calls" ] || { echo "systemd called where it does not run:"; cat "$calls"; return 1; }
  fi
}
check "maintainer scripts: /var/log/quarnel made; systemd reloaded and the watch restarted or stopped only where it runs" \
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

# --- the nightly scan and the watch
# verify needs the programs the units name: the unpacked ones stand in for /usr. It runs offline
# and says nothing about units that are right, so anything it says is a fault.
units() {
  local service
  mkdir -p "$tmp/units"
  for service in quarnel-scan.service quarnel-watch.service; do
    sed "s#^ExecStart=/usr/#ExecStart=$x/usr/#" "$x/usr/lib/systemd/system/$service" \
      >"$tmp/units/$service"
  done
  cp "$x/usr/lib/systemd/system/quarnel-scan.timer" "$tmp/units/"
  MANPATH=$x/usr/share/man systemd-analyze verify "$tmp/units/quarnel-scan.service" \
    "$tmp/units/quarnel-scan.timer" "$tmp/units/quarnel-watch.service" >"$tmp/verify" 2>&1 || true
  cat "$tmp/verify"
  [ ! -s "$tmp/verify" ]
}
check "systemd-analyze verify finds nothing to say about the units" units
# systemd's exposure scale runs from 0 (confined) to 10 (unconfined) and --threshold in tenths.
check "the nightly service's sandbox keeps its exposure under 2.0" \
  systemd-analyze security --offline=yes --threshold=20 "$tmp/units/quarnel-scan.service"
check "the watch's sandbox keeps its exposure under 2.0" \
  systemd-analyze security --offline=yes --threshold=20 "$tmp/units/quarnel-watch.service"

# The system calls of each name, groups opened as systemd-analyze syscall-filter lists them.
syscalls_of() {  # syscalls_of NAME...
  local name
  for name in "$@"; do
    case $name in
      @*) syscalls_of $(systemd-analyze syscall-filter "$name" | sed -n 's/^    \([^#].*\)/\1/p') ;;
      *) echo "$name" ;;
    esac
  done
}
# The system calls a unit's SystemCallFilter= lets through, worked out as systemd does: the first
# line's list, then each later line adds its calls or, after "~", takes them away.
allowed_calls() {  # allowed_calls UNIT
  local line names
  : >"$tmp/allowed"
  while IFS= read -r line; do
    names=${line#SystemCallFilter=}
    case $names in
      '~'*) syscalls_of ${names#'~'} | LC_ALL=C sort -u | LC_ALL=C comm -23 "$tmp/allowed" - ;;
      *) syscalls_of $names | LC_ALL=C sort -u "$tmp/allowed" - ;;
    esac >"$tmp/allowed.new"
    mv "$tmp/allowed.new" "$tmp/allowed"
  done < <(grep '^SystemCallFilter=' "$1")
  cat "$tmp/allowed"
}
# Both watches' calls get through (fanotify's are @privileged ones); every other @privileged
# call stays refused, and so do mount and the rest that CAP_SYS_ADMIN would otherwise allow.
watch_calls() {
  local allowed call
  allowed=$(allowed_calls "$tmp/units/quarnel-watch.service")
  for call in fanotify_init fanotify_mark open_by_handle_at inotify_init1 inotify_add_watch \
    inotify_rm_watch read openat; do
    grep -qx "$call" <<<"$allowed" || { echo "$call is refused"; return 1; }
  done
  for call in setuid capset mount umount2 pivot_root swapon bpf init_module setrlimit; do
    ! grep -qx "$call" <<<"$allowed" || { echo "$call gets through"; return 1; }
  done
}
check "the watch's system call filter lets fanotify and inotify through, no other privileged call" \
  watch_calls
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
# The watch's wrapper, the same way (check-watch.sh).
check "the watch's wrapper and settings with the packaged scanner" \
  bash "$here/check-watch.sh" "$x/usr/libexec/quarnel/quarnel-watch" "$x/usr/bin/quarnel-scan" \
  "$x/etc/quarnel/nightly.conf"

echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
