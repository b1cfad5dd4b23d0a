#!/usr/bin/env bash
# What a PHP rule set finds and what it costs:
#   - found: our own shells (tests/detect/shells), and each kind of rewrite of them that PHP still
#     runs (bench/detection/rewrite.php: names split or escaped, superglobals renamed, callbacks,
#     Reflection, backticks, encoded wrappers, case, comments);
#   - flagged: files of a benign tree, Debian's wordpress, mediawiki, phpmyadmin, php-symfony and
#     roundcube-core with the PHP libraries they depend on, unpacked once into /var/tmp/quarnel-benign
#     (every hit there is a false one; listed with the rule that decided it);
#   - cost: hyperfine's wall time of --rules against the default scan on that tree, and the start
#     of a one-file scan (the rules' compiling) against the default's.
# Needs php-cli, hyperfine and jq (scripts/deps.sh bench) and apt-get's package lists.
#
# Usage: bench/detection.sh [--save] [--rules FILE] [--runs N] [QUARNEL_SCAN]
#   --save     also write the report to bench/runs/DATE-detection.md
#   --rules    the rule file (default signatures/php.rules)
#   --runs     hyperfine's runs of each tree scan (default 5)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
scan="$repo/build/app/quarnel-scan"
rules="$repo/signatures/php.rules"
runs=5
save=0
benign=/var/tmp/quarnel-benign
debs=/var/tmp/quarnel-benign-debs
apps=(wordpress mediawiki phpmyadmin php-symfony roundcube-core)
while [ $# -gt 0 ]; do
  case "$1" in
    --save) save=1; shift ;;
    --rules) rules="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    -*) echo "detection.sh: unknown option $1" >&2; exit 2 ;;
    *) scan="$1"; shift ;;
  esac
done
for tool in php hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "detection.sh: needs $tool (scripts/deps.sh bench)" >&2; exit 2; }
done
[ -x "$scan" ] || { echo "detection.sh: no quarnel-scan at $scan" >&2; exit 2; }
rules="$(cd "$(dirname "$rules")" && pwd)/$(basename "$rules")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The applications and the PHP libraries (packages of all architectures, named php-*) and parts
# of their own that they depend on or recommend, each unpacked into its own folder; a package's
# folder that is there already is kept.
prepare_benign() {
  local wanted
  wanted=$({
    printf '%s\n' "${apps[@]}"
    apt-cache depends "${apps[@]}" | awk '$1 == "Depends:" || $1 == "Recommends:" {print $2}'
  } | grep -E '^(php-|wordpress|mediawiki|roundcube)' | sort -u)
  wanted=$(apt-cache show --no-all-versions $wanted 2>/dev/null |
    awk '/^Package:/ {p = $2} /^Architecture: all/ {print p}' | sort -u)
  [ -n "$wanted" ] || { echo "detection.sh: apt-cache knows none of ${apps[*]}: run apt-get update" >&2; exit 2; }
  mkdir -p "$benign" "$debs"
  local p
  for p in $wanted; do
    [ -d "$benign/$p" ] && continue
    ls "$debs/${p}_"*.deb >/dev/null 2>&1 || (cd "$debs" && apt-get download "$p" >/dev/null)
    rm -rf "$benign/.unpack"
    dpkg -x "$(ls "$debs/${p}_"*.deb | tail -1)" "$benign/.unpack"
    # Packaged links point into the system (/usr/share/javascript, /etc): the tree keeps to itself.
    find "$benign/.unpack" -type l -delete
    mv "$benign/.unpack" "$benign/$p"
  done
}

# Paths that quarnel-scan reports as hits under $1, one a line.
hits() {
  local rc=0
  "$scan" --no-log -q --rules "$rules" "$@" >"$work/hits" || rc=$?
  [ "$rc" -le 1 ] || { echo "detection.sh: quarnel-scan failed ($rc) on $*" >&2; exit 2; }
  sort -u "$work/hits"
}

pct() { awk -v f="$1" -v t="$2" 'BEGIN { printf "%.1f", t ? 100 * f / t : 0 }'; }

prepare_benign
php "$repo/bench/detection/rewrite.php" "$work/rw" "$repo"/tests/detect/shells/*.php >/dev/null

report() {
  echo "# PHP rules: found and flagged ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores)"
  echo
  echo "$("$scan" --version | head -1); rules: ${rules#"$repo"/} ($(grep -c '^rule ' "$rules") rules)"
  echo
  echo "## Found"
  echo
  echo "| set | found | of | % | missed |"
  echo "|---|---|---|---|---|"
  local shells total found missed kind
  shells="$repo/tests/detect/shells"
  hits "$shells" >"$work/shell-hits"
  total=$(find "$shells" -type f | wc -l)
  found=$(wc -l <"$work/shell-hits")
  missed=$(find "$shells" -type f | sort | comm -23 - "$work/shell-hits" | xargs -r -n1 basename | tr '\n' ' ')
  echo "| our shells | $found | $total | $(pct "$found" "$total") | $missed |"
  hits "$work/rw" >"$work/rw-hits"
  for kind in $(ls "$work/rw"); do
    total=$(find "$work/rw/$kind" -type f | wc -l)
    found=$(grep -c "^$work/rw/$kind/" "$work/rw-hits" || true)
    missed=$(find "$work/rw/$kind" -type f | sort | comm -23 - "$work/rw-hits" | xargs -r -n1 basename | tr '\n' ' ')
    echo "| rewrite: $kind | $found | $total | $(pct "$found" "$total") | $missed |"
  done
  echo
  local files flagged
  files=$(find "$benign" -type f | wc -l)
  "$scan" --no-log -q --explain --rules "$rules" "$benign" >"$work/benign-explain" || [ $? -le 1 ]
  flagged=$(wc -l <"$work/benign-explain")
  echo "## Flagged on the benign tree: $flagged of $files files"
  echo
  echo "$benign: ${apps[*]} and $(($(ls "$benign" | wc -l) - ${#apps[@]})) library packages."
  echo
  if [ "$flagged" -gt 0 ]; then
    echo "| file | rule (layer) | matched |"
    echo "|---|---|---|"
    # PATH:LINE:OFFSET: RULE (LAYER): TEXT, the path taken relative to the tree.
    sed -E 's|^'"$benign"'/||; s/\|/\\|/g; s/`/'"'"'/g; s/^(.*):[0-9]+:[0-9]+: ([^:]+): (.*)$/| \1 | \2 | `\3` |/' \
      "$work/benign-explain"
    echo
  fi
  echo "## Cost"
  echo
  # One trivial rule: what the view and the layers cost without the set's patterns.
  printf 'rule x.eval\n  describe: eval\n  pattern: \\beval\\(\n' >"$work/one.rules"
  hyperfine -N -i --warmup 1 --runs "$runs" --export-json "$work/tree.json" \
    -n default "$scan --no-log -q $benign" \
    -n rules "$scan --no-log -q --rules $rules $benign" \
    -n one-rule "$scan --no-log -q --rules $work/one.rules $benign" >/dev/null 2>&1
  local one="$shells/system_get.php"
  hyperfine -N -i --warmup 3 --runs 30 --export-json "$work/one.json" \
    -n default "$scan --no-log -q $one" \
    -n rules "$scan --no-log -q --rules $rules $one" >/dev/null 2>&1
  # The rules compiled afresh: an empty cache for each run.
  hyperfine -i --runs 3 --prepare "rm -rf $work/cold" --export-json "$work/cold.json" \
    -n cold "XDG_CACHE_HOME=$work/cold $scan --no-log -q --rules $rules $one" >/dev/null 2>&1
  echo "| scan | mean s | ± s | x the defaults |"
  echo "|---|---|---|---|"
  jq -r --slurp '(.[0].results[0].mean) as $dt | (.[1].results[0].mean) as $do |
    (.[0].results[] | [("the tree, " + {"default": "the defaults", "rules": "--rules", "one-rule": "--rules, one trivial rule"}[.command]), .mean, .stddev, .mean / $dt]),
    (.[1].results[] | [("one file, " + {"default": "the defaults", "rules": "--rules"}[.command]), .mean, .stddev, .mean / $do]),
    (.[2].results[] | ["one file, --rules compiled afresh", .mean, .stddev, .mean / $do]) |
    "| \(.[0]) | \(.[1] * 1000 | round / 1000) | \((.[2] // 0) * 1000 | round / 1000) | \(.[3] * 100 | round / 100) |"' \
    "$work/tree.json" "$work/one.json" "$work/cold.json"
  echo
  echo "hyperfine's mean of $runs scans of the tree after a warm-up (warm cache), and of 30 scans of"
  echo "${one#"$repo"/} alone: its time is the start, the compiled rules read from the cache; afresh:"
  echo "3 runs with an empty cache, the rules compiled."
}

if [ "$save" -eq 1 ]; then
  mkdir -p "$repo/bench/runs"
  report | tee "$repo/bench/runs/$(date -u +%Y-%m-%d-%H%M)-detection.md"
else
  report
fi
