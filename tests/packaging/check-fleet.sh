#!/usr/bin/env bash
# check-fleet.sh [QUARNEL_SCAN]: runs contrib/ansible/quarnel-fleet.yml on this machine
# (ansible-playbook -i localhost, -c local, install step skipped) against a fixture tree and
# checks the merged report and summary. It runs with a stand-in that prints the JSON Lines of
# quarnel-scan(1), and with QUARNEL_SCAN too once its --help lists --json.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
# The playbook runs its commands elsewhere: the scanner's path must not depend on this folder.
real=${1:+$(readlink -f "$1")}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

export ANSIBLE_HOME=$tmp/ansible ANSIBLE_LOCAL_TEMP=$tmp/ansible/tmp
export ANSIBLE_REMOTE_TMP=$tmp/ansible/remote ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=false
export ANSIBLE_PYTHON_INTERPRETER=auto_silent

# Hits in two web roots, a name that is not UTF-8 (given as base64), a name that CSV must
# quote, a clean file and a FIFO, which cannot be examined.
fx=$tmp/fixture
mkdir -p "$fx/web/up" "$fx/web2"
printf '<?php echo "hello";\n' >"$fx/web/index.php"
printf '<?php\n@eval($_POST["x"]);\n' >"$fx/web/shell.php"
printf 'x\n<?php // xbshell\n' >"$fx/web/up/"$'\xff'.php
printf '<?php\n\n  eval(1);' >"$fx/web2/odd, \"name\".php"
mkfifo "$fx/web/pipe"

passed=0
failed=0
# run NAME SCANNER STATUS WEBROOT...: the playbook's exit status must be STATUS.
run() {
  local name=$1 scanner=$2 want=$3 status=0 roots
  shift 3
  roots=$(printf '"%s",' "$@")
  report=$tmp/$name
  ansible-playbook -i localhost, -c local "$src/contrib/ansible/quarnel-fleet.yml" \
    -e quarnel_install=false -e quarnel_become=false -e "quarnel_scan=$scanner" \
    -e "quarnel_report_dir=$report" -e "{\"quarnel_webroots\": [${roots%,}]}" \
    >"$tmp/$name.log" 2>&1 || status=$?
  [ "$status" -eq "$want" ] || {
    echo "ansible-playbook exited $status, $want expected" >&2
    cat "$tmp/$name.log" >&2
    return 1
  }
}
expect() {  # expect WHAT FILE EXPECTED-FILE
  if diff "$3" "$2" >&2; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1" >&2; fi
}

{
  printf 'host,path,signature,offset\r\n'
  printf '%s\r\n' "localhost,$fx/web/shell.php,eval(,7" \
  "localhost,$fx/web/up/"$'\xff'".php,xbshell,11" \
  "localhost,\"$fx/web2/odd, \"\"name\"\".php\",eval(,9"
} >"$tmp/want.csv"
printf 'localhost: 3 hits, skipped: special-file 1: alert\n' >"$tmp/want-summary"
printf 'localhost: 2 hits, skipped: special-file 1: broken (exit status 2)\n' >"$tmp/want-broken"

scanners=("$src/tests/packaging/stub-quarnel-scan")
if [ -n "$real" ] && "$real" --help | grep -q -- '--json'; then
  scanners+=("$real")
else
  echo "fleet: ${real:-no quarnel-scan given}: no --json yet, checked with the stand-in only"
fi
for scanner in "${scanners[@]}"; do
  label=$(basename "$scanner")
  if run "$label" "$scanner" 0 "$fx/web" "$fx/web2"; then
    expect "$label: report.csv has one row per hit" "$report/report.csv" "$tmp/want.csv"
    expect "$label: summary.txt counts hits and skips" "$report/summary.txt" "$tmp/want-summary"
  else
    failed=$((failed + 1))
  fi
  # A missing web root breaks the scan (exit status 2): the other root is still scanned and
  # summed up, and the host fails.
  if run "$label-broken" "$scanner" 2 "$fx/web" "$fx/missing"; then
    expect "$label: a broken scan is told apart" "$report/summary.txt" "$tmp/want-broken"
  else
    failed=$((failed + 1))
  fi
done

echo "fleet: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
