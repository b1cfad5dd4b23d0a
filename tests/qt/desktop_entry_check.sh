#!/usr/bin/env bash
# The .desktop entry as a file manager's "Open with" uses it (GLib's launcher, `gio launch`):
# several folders opened at once start one window per folder, each with that folder alone, so
# each gets its scan. The entry's program is swapped for a recorder of its arguments.
#
#   tests/qt/desktop_entry_check.sh DESKTOP_FILE
set -euo pipefail
entry=$1
check=desktop_entry_check
source "$(dirname "$0")/../check_util.sh"

cat >"$work/record" <<'RECORD'
#!/bin/sh
# One line per start: the number of arguments, then each in brackets.
line="$#"
for arg in "$@"; do line="$line [$arg]"; done
printf '%s\n' "$line" >>"${0%/*}/starts"
RECORD
chmod +x "$work/record"
grep -q '^Exec=quarnel ' "$entry" || fail "no 'Exec=quarnel ...' line in $entry"
sed "s|^Exec=quarnel |Exec=$work/record |" "$entry" >"$work/quarnel.desktop"
mkdir -p "$work/www one" "$work/www two"

gio launch "$work/quarnel.desktop" "$work/www one" "$work/www two"
for _ in $(seq 100); do
  [ -f "$work/starts" ] && [ "$(wc -l <"$work/starts")" -ge 2 ] && break
  sleep 0.1
done
sleep 0.2  # a third start, if any, would show by now
printf '1 [%s]\n' "$work/www one" "$work/www two" >"$work/expected"
sort "$work/starts" 2>/dev/null | diff "$work/expected" - >&2 || fail "starts differ"
echo "desktop_entry_check: ok"
