#!/usr/bin/env bash
# quarnel-scan as installed (cmake --install into a temporary prefix) writes its hit log in the
# user's state folder, $XDG_STATE_HOME/quarnel or ~/.local/state/quarnel, making the folders, and
# never beside itself; and finds the shipped rules under the prefix's share/quarnel.
#
#   tests/install_check.sh BUILD_DIR
set -euo pipefail
build=$1
check=install_check
source "$(dirname "$0")/check_util.sh"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
bin=$work/prefix/bin
[ -x "$bin/quarnel-scan" ] || fail "no quarnel-scan installed in $bin"
[ -e "$bin/quarnel-build-tree.txt" ] && fail "the build folder's marker was installed"

mkdir -p "$work/www" "$work/home"
printf '<?php eval($_POST["x"]);' >"$work/www/a.php"
printf '\r\n%s' "$work/www/a.php" >"$work/expected"
for state in "$work/state" ""; do
  log=${state:-$work/home/.local/state}/quarnel/list_log.txt
  status=0
  env HOME="$work/home" XDG_STATE_HOME="$state" "$bin/quarnel-scan" -q "$work/www" >/dev/null ||
    status=$?
  [ "$status" = 1 ] || fail "exit status $status with XDG_STATE_HOME='$state'"
  cmp "$work/expected" "$log" >&2 || fail "log $log differs"
done
[ -e "$bin/list_log.txt" ] && fail "a log beside the installed program"

# The shipped rules are installed under share/quarnel with their compiled form, which a scan takes
# as it is: it compiles nothing, so it keeps nothing in the cache.
share=$work/prefix/share/quarnel
[ -f "$share/php.rules" ] || fail "no php.rules installed in $share"
if [ -f "$build/app/php.rules.db" ]; then
  cmp "$build/app/php.rules.db" "$share/php.rules.db" >&2 || fail "php.rules.db not installed"
  status=0
  env HOME="$work/home" XDG_CACHE_HOME="$work/cache" "$bin/quarnel-scan" -q --no-log --rules php \
    "$work/www" >/dev/null || status=$?
  [ "$status" = 1 ] || fail "exit status $status with --rules php"
  [ -e "$work/cache" ] && fail "the shipped rules were compiled: $(ls -R "$work/cache")"
fi

# A service account whose home is the web root is told, once, that its default log lies in the
# tree it scans; --log puts it elsewhere and silences the warning.
env HOME="$work/www" XDG_STATE_HOME= "$bin/quarnel-scan" -q "$work/www" "$work/www/." \
  >/dev/null 2>"$work/err" || true
[ "$(grep -c 'lies inside the scanned folder' "$work/err")" = 1 ] ||
  fail "no single warning of the log in the scanned tree: $(cat "$work/err")"
grep -qF "$work/www/.local/state/quarnel/list_log.txt" "$work/err" || fail "the log is not named"
env HOME="$work/www" XDG_STATE_HOME= "$bin/quarnel-scan" -q --log "$work/other.txt" "$work/www" \
  >/dev/null 2>"$work/err" || true
grep -q 'lies inside' "$work/err" && fail "a warning though --log was given"
echo "install_check: ok"
