#!/usr/bin/env bash
# The shipped PHP rules (signatures/php.rules) find every shell of tests/detect/shells and flag
# no file of tests/detect/benign.
#
#   tests/detect/rules_check.sh QUARNEL_SCAN
set -euo pipefail
scan=$1
check=rules_check
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../check_util.sh"
rules="$here/../../signatures/php.rules"

status=0
"$scan" --no-log -q --rules "$rules" "$here/shells" >"$work/found" || status=$?
[ "$status" -le 1 ] || fail "exit status $status on the shells"
find "$here/shells" -type f | sort >"$work/shells"
sort -u "$work/found" | comm -23 "$work/shells" - >"$work/missed"
[ -s "$work/missed" ] && fail "shells not found: $(xargs -n1 basename <"$work/missed" | tr '\n' ' ')"

status=0
"$scan" --no-log -q --explain --rules "$rules" "$here/benign" >"$work/flagged" || status=$?
[ -s "$work/flagged" ] && fail "benign files flagged: $(tr '\n' ' ' <"$work/flagged")"
[ "$status" = 0 ] || fail "exit status $status on the benign files"
exit 0
