#!/usr/bin/env bash
# check-fleet.sh [QUARNEL_SCAN]: runs contrib/ansible/quarnel-fleet.yml on this machine against
# an inventory of local hosts (install step skipped) plus one unreachable and one that fails
# before its scan: once with --check, then three times for real, the last with the scan's
# options as variables. It checks that --check changes nothing, that a second run changes no
# more than the fetched report, that a hit stays an alert until known good, the merged reports,
# which hosts fail and why, and that a summary is written when every host fails (also at its
# first contact).
# It runs with a stand-in that prints the JSON Lines of quarnel-scan(1), and with QUARNEL_SCAN
# too once its --help lists --json (with --baseline once it lists that).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
# The playbook runs its commands elsewhere: the scanner's path must not depend on this folder.
real=${1:+$(readlink -f "$1")}
tmp=$(mktemp -d)
trap '[ -n "${QUARNEL_KEEP:-}" ] || rm -rf "$tmp"' EXIT

export ANSIBLE_HOME=$tmp/ansible ANSIBLE_LOCAL_TEMP=$tmp/ansible/tmp
export ANSIBLE_REMOTE_TMP=$tmp/ansible/remote ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=false
export ANSIBLE_HOST_KEY_CHECKING=false
# The runs' CPU goes mostly to Ansible's own work for each task on each host; what is cut here
# leaves the playbook as users run it. The hosts are this machine: its modules run on the Python
# Ansible runs on, not one discovered again on every host in every run. The controller checks on
# its workers every 50 ms rather than every 1 ms, which only an ini file sets.
export ANSIBLE_PYTHON_INTERPRETER='{{ ansible_playbook_python }}' ANSIBLE_CONFIG=$tmp/ansible.cfg
printf '[defaults]\ninternal_poll_interval = 0.05\n' >"$ANSIBLE_CONFIG"
# The stand-in with its interpreter found once: through a version manager's shim, each start of
# "env python3" costs more than the stand-in's own work.
python=$(python3 -c 'import sys; print(sys.executable)')
stub=$tmp/bin/stub-quarnel-scan
mkdir -p "$tmp/bin"
sed "1s|.*|#!$python|" "$src/tests/packaging/stub-quarnel-scan" >"$stub"
chmod +x "$stub"

# Hits in two web roots, a name that is not UTF-8 (given as base64), a name that CSV must
# quote, a clean file and a FIFO, which cannot be examined.
fx=$tmp/fixture
mkdir -p "$fx/web/up" "$fx/web2" "$fx/web3"
printf '<?php echo "hello";\n' >"$fx/web/index.php"
printf '<?php\n@eval($_POST["x"]);\n' >"$fx/web/shell.php"
printf 'x\n<?php // xbshell\n' >"$fx/web/up/"$'\xff'.php
printf '<?php\n\n  eval(1);' >"$fx/web2/odd, \"name\".php"
mkfifo "$fx/web/pipe"
printf '<?php eval(1);' >"$fx/web3/old.php"
printf '<?php eval(2);' >"$fx/web3/gone.php"

passed=0
failed=0
check() {  # check WHAT COMMAND...: counts the command's success
  if "${@:2}" >&2; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1" >&2; fi
}
expect() { check "$1" diff "$3" "$2"; }  # expect WHAT FILE EXPECTED-FILE

# The hosts, each with its own work folder: web (hits), broken (a missing web root: exit
# status 2), web3 (changed between the runs), down (nothing listens on port 1) and stuck (its
# work folder cannot be made).
inventory() {  # inventory SCANNER DIR
  local h=$2/hosts
  cat <<YAML
all:
  vars: {quarnel_install: false, quarnel_become: false, quarnel_scan: "$1"}
  hosts:
    web: {ansible_connection: local, quarnel_work_dir: "$h/web", quarnel_webroots: ["$fx/web", "$fx/web2"]}
    broken: {ansible_connection: local, quarnel_work_dir: "$h/broken", quarnel_webroots: ["$fx/web", "$fx/missing"]}
    web3: {ansible_connection: local, quarnel_work_dir: "$h/web3", quarnel_webroots: ["$fx/web3"]}
    down: {ansible_connection: ssh, ansible_host: 127.0.0.1, ansible_port: 1, quarnel_webroots: [/srv]}
    stuck: {ansible_connection: local, quarnel_work_dir: /dev/null/work, quarnel_webroots: ["$fx/web3"]}
YAML
}
# run DIR LOG [ARG...]: the playbook fails (a broken, an unreachable and a failed host).
run() {
  local dir=$1 log=$2 status=0
  shift 2
  ansible-playbook -i "$dir/hosts.yml" "$src/contrib/ansible/quarnel-fleet.yml" \
    -e "quarnel_report_dir=$dir/report" "$@" >"$log" 2>&1 || status=$?
  [ "$status" -ne 0 ] && grep -q '^PLAY RECAP' "$log" || {
    echo "ansible-playbook exited $status" >&2
    cat "$log" >&2
    return 1
  }
}
# fails-for LOG HOST=MESSAGE-START...: the hosts the last play fails, and no other, each with a
# message that starts so.
fails_for() {
  local got want
  got=$(sed -n '/^PLAY \[Fail/,$s/^fatal: \[\([^]]*\)\]: FAILED! => {"changed": false, "msg": "/\1=/p' "$1")
  for want in "${@:2}"; do
    awk -v w="$want" 'index($0, w) == 1 { found = 1 } END { exit !found }' <<<"$got" ||
      { echo "no failure $want in:"; echo "$got"; return 1; }
  done
  [ "$(grep -c . <<<"$got")" -eq $(($# - 1)) ] ||
    { echo "failures beside ${*:2}:"; echo "$got"; return 1; }
}
# changed-at-most N LOG: no host reports more than N changed tasks in the recap.
changed_at_most() {
  sed -n '/^PLAY RECAP/,$p' "$2" | awk -v n="$1" '
    / changed=/ { split($0, f, "changed="); if (f[2] + 0 > n) { print "changed: " $0; bad = 1 } }
    END { exit bad }'
}

scanners=("$stub")
# Its whole --help first: grep -q would end the pipe early, and pipefail count that.
if [ -n "$real" ] && grep -q -- '--json' <<<"$("$real" --help)"; then
  scanners+=("$real")
else
  echo "fleet: ${real:-no quarnel-scan given}: no --json yet, checked with the stand-in only"
fi
for scanner in "${scanners[@]}"; do
  label=$(basename "$scanner")
  dir=$tmp/$label
  mkdir -p "$dir"
  inventory "$scanner" "$dir" >"$dir/hosts.yml"
  baseline=()
  grep -q -- '--baseline' <<<"$("$scanner" --help 2>/dev/null)" || baseline=(-e quarnel_baseline=false)
  printf '<?php eval(1);' >"$fx/web3/old.php"
  printf '<?php eval(2);' >"$fx/web3/gone.php"
  rm -f "$fx/web3/new.php"

  # --check: nothing made on the hosts, no report written, and the summary says why.
  if run "$dir" "$dir/check.log" --check "${baseline[@]}"; then
    check "$label: --check makes no work folder" test ! -e "$dir/hosts"
    check "$label: --check writes no report" test ! -e "$dir/report"
    check "$label: --check says it scans nothing" grep -q 'web: not scanned: check mode' "$dir/check.log"
  else
    failed=$((failed + 1))
  fi

  if run "$dir" "$dir/first.log" "${baseline[@]}"; then
    {
      printf 'host,state,path,signature,offset,change\r\n'
      printf '%s\r\n' "broken,broken (exit status 2),$fx/web/shell.php,eval(,7," \
        "broken,broken (exit status 2),$fx/web/up/"$'\xff'".php,xbshell,11," \
        'down,not scanned: unreachable,,,,' \
        'stuck,not scanned: failed before the scan (see the play recap),,,,' \
        "web,alert,$fx/web/shell.php,eval(,7," \
        "web,alert,$fx/web/up/"$'\xff'".php,xbshell,11," \
        "web,alert,\"$fx/web2/odd, \"\"name\"\".php\",eval(,9," \
        "web3,alert,$fx/web3/gone.php,eval(,6," \
        "web3,alert,$fx/web3/old.php,eval(,6,"
    } >"$tmp/want.csv"
    printf '%s\n' 'broken: 2 hits, skipped: special-file 1: broken (exit status 2)' \
      'down: not scanned: unreachable' \
      'stuck: not scanned: failed before the scan (see the play recap)' \
      'web: 3 hits, skipped: special-file 1: alert' \
      'web3: 2 hits, skipped: none: alert' >"$tmp/want-summary"
    expect "$label: report.csv has a row per hit and per host not scanned" \
      "$dir/report/report.csv" "$tmp/want.csv"
    expect "$label: summary.txt tells each host's state" "$dir/report/summary.txt" "$tmp/want-summary"
    # report.jsonl: each host's state, then its records with the host; a path as given (in
    # the scanner's order, so compared sorted).
    "$python" - "$dir/report/report.jsonl" >"$tmp/got-jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    print(r["host"], r["type"], r.get("state") or r.get("path", {}).get("text", r.get("path")))
PY
    printf '%s\n' 'broken host broken (exit status 2)' "broken hit $fx/web/shell.php" \
      "broken hit {'bytes': '$(printf %s "$fx/web/up/"$'\xff'.php | base64 -w0)'}" \
      'broken skipped '"$fx/web/pipe" 'broken summary None' \
      'down host not scanned: unreachable' \
      'stuck host not scanned: failed before the scan (see the play recap)' \
      'web host alert' | sort >"$tmp/want-jsonl-head"
    expect "$label: report.jsonl gives each host's state and records" \
      <(head -n 8 "$tmp/got-jsonl" | sort) "$tmp/want-jsonl-head"
    check "$label: the hosts not scanned and the broken one fail, each for its reason" \
      fails_for "$dir/first.log" 'broken=quarnel-scan exited 2: ' 'down=not scanned: unreachable"' \
      'stuck=not scanned: Make the work folder: '
  else
    failed=$((failed + 1))
  fi

  # A second run: web3 has a new file, a changed one and one removed since the first.
  printf '<?php eval(3);' >"$fx/web3/new.php"
  printf '<?php eval(1); ' >"$fx/web3/old.php"
  rm "$fx/web3/gone.php"
  if run "$dir" "$dir/second.log" "${baseline[@]}"; then
    check "$label: a second run changes no more than the fetched report" \
      changed_at_most 1 "$dir/second.log"
    if [ ${#baseline[@]} -eq 0 ]; then
      # A hit nobody accepted is still an alert, told as still there.
      printf '%s\n' 'broken: 2 hits (0 new, 0 changed, 2 still there, 0 cleared), skipped: special-file 1: broken (exit status 2)' \
        'down: not scanned: unreachable' \
        'stuck: not scanned: failed before the scan (see the play recap)' \
        'web: 3 hits (0 new, 0 changed, 3 still there, 0 cleared), skipped: special-file 1: alert' \
        'web3: 2 hits (1 new, 1 changed, 0 still there, 1 cleared), skipped: none: alert' >"$tmp/want-summary"
      expect "$label: the second run is told what changed since the first, and what is still there" \
        "$dir/report/summary.txt" "$tmp/want-summary"
      printf '%s\r\n' "web3,alert,$fx/web3/new.php,eval(,6,new" \
        "web3,alert,$fx/web3/old.php,eval(,6,changed" \
        "web3,alert,$fx/web3/gone.php,,,cleared" >"$tmp/want-web3.csv"
      expect "$label: report.csv marks new, changed and cleared" \
        <(grep '^web3,' "$dir/report/report.csv") "$tmp/want-web3.csv"
    fi
  else
    failed=$((failed + 1))
  fi

  # A third run with the scan's options as variables, given on the command line from the
  # report's folder: web3's hits accepted by a known-good list named relative to it, web2's
  # odd name excluded, the shipped rules beside the defaults; a host with a hit fails too.
  if [ ${#baseline[@]} -eq 0 ]; then
    sha256sum "$fx/web3/new.php" "$fx/web3/old.php" >"$dir/accepted.sha256"
    if (cd "$dir" && run "$dir" "$dir/third.log" -e '{"quarnel_known_good": "accepted.sha256",
        "quarnel_excludes": ["odd*"], "quarnel_rules": "php", "quarnel_options": ["--defaults"],
        "quarnel_fail_on_alert": true}'); then
      printf '%s\n' 'broken: 2 hits (0 new, 0 changed, 2 still there, 0 cleared), skipped: special-file 1: broken (exit status 2)' \
        'down: not scanned: unreachable' \
        'stuck: not scanned: failed before the scan (see the play recap)' \
        'web: 2 hits (0 new, 0 changed, 2 still there, 0 cleared), skipped: special-file 1: alert' \
        'web3: 0 hits (0 new, 0 changed, 0 still there, 2 cleared), 2 known good, skipped: none: clean' \
        >"$tmp/want-summary"
      expect "$label: known-good lists, excludes and options given as variables" \
        "$dir/report/summary.txt" "$tmp/want-summary"
      check "$label: asked to, the play fails the host with a hit, not the clean one" \
        fails_for "$dir/third.log" 'broken=quarnel-scan exited 2: ' 'down=not scanned: unreachable"' \
        'stuck=not scanned: Make the work folder: ' \
        "web=quarnel-scan exited 1: see $dir/report/summary.txt\""
    else
      failed=$((failed + 1))
    fi
  fi
done

# Every host fails before its scan: the summary is written all the same, and the package
# named relative to the current folder is found there (--check copies nothing, but looks).
all_failed() {
  local dir=$tmp/all-failed
  mkdir -p "$dir/pkg"
  : >"$dir/pkg/quarnel-scan_0_amd64.deb"
  inventory "$stub" "$dir" | grep -v -e '^    web' -e '^    broken' \
    >"$dir/hosts.yml"
  (cd "$dir" && run "$dir" "$dir/all-failed.log") || return 1
  printf '%s\n' 'down: not scanned: unreachable' \
    'stuck: not scanned: failed before the scan (see the play recap)' | diff - "$dir/report/summary.txt" ||
    return 1
  inventory "$stub" "$dir" >"$dir/hosts.yml"
  (cd "$dir" && run "$dir" "$dir/relative-deb.log" --check -e quarnel_install=true \
    -e quarnel_deb=pkg/quarnel-scan_0_amd64.deb) || return 1
  grep -q 'web: not scanned: check mode' "$dir/relative-deb.log" || { cat "$dir/relative-deb.log"; return 1; }
}
check "a summary when every host fails; a package path taken from the current folder" all_failed

# The only host fails at its first contact (it has no Python), which ends the play for every
# host unless the playbook catches it: the summary is written all the same.
first_contact_fails() {
  local dir=$tmp/no-python
  mkdir -p "$dir"
  cat >"$dir/hosts.yml" <<YAML
all:
  hosts:
    bare: {ansible_connection: local, ansible_python_interpreter: "$dir/no-python",
           quarnel_work_dir: "$dir/work", quarnel_webroots: [/srv]}
YAML
  run "$dir" "$dir/run.log" || return 1
  echo 'bare: not scanned: failed before the scan (see the play recap)' |
    diff - "$dir/report/summary.txt"
}
check "a summary when the only host fails at its first contact" first_contact_fails

echo "fleet: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
