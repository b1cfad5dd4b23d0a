#!/usr/bin/env bash
# What rules cost: on a tree of benign PHP applications, warm, the default scan next to --rules
# with a stand-in rule set of the shipped regular expressions (signatures/php-webshell.regex, one
# rule each; the one that matches names built from joined string pieces looks at the raw bytes,
# since the view joins them), and next to --rules php; then what a one-file scan with the shipped
# rules takes to start, next to the default's. Compiled rules come from a cache of the run's own
# (the first run fills it), as they would from the user's.
#
# The tree: Debian's wordpress, mediawiki, phpmyadmin, php-symfony (with its components) and
# roundcube-core, unpacked (dpkg -x, nothing configured) into DIR unless it is there already.
#
# Usage: bench/rules.sh [--runs N] [--scan QUARNEL_SCAN] [--base QUARNEL_SCAN] [DIR]
#   --base   an earlier quarnel-scan, whose default scan is timed too (the default must not slow)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
runs=20
scan="$repo/build/app/quarnel-scan"
base=""
dir=/var/tmp/quarnel-benign-rules
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --scan) scan="$2"; shift 2 ;;
    --base) base="$2"; shift 2 ;;
    *) dir="$1"; shift ;;
  esac
done
"$repo/scripts/deps.sh" bench

if [ ! -e "$dir/.unpacked" ]; then
  debs=$(mktemp -d)
  packages="wordpress mediawiki phpmyadmin php-symfony roundcube-core"
  packages="$packages $(apt-cache depends php-symfony | awk '/Depends: php-symfony-/{print $2}')"
  # shellcheck disable=SC2086
  (cd "$debs" && apt-get download $packages >/dev/null)
  mkdir -p "$dir"
  for deb in "$debs"/*.deb; do dpkg -x "$deb" "$dir"; done
  rm -rf "$debs"
  touch "$dir/.unpacked"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
standin=$work/standin.rules
awk '!/^#/ && NF {
  n++
  printf "rule ws.%d\n  describe: php-webshell.regex, pattern %d\n  pattern: %s\n", n, n, $0
  if ($0 ~ /ystem\|sy/) print "  on: raw"
  print ""
}' "$repo/signatures/php-webshell.regex" >"$standin"
echo "tree: $dir ($(find "$dir" -type f | wc -l) files, $(du -sh "$dir" | cut -f1));" \
  "stand-in: $(grep -c '^rule ' "$standin") rules"
export XDG_CACHE_HOME=$work/cache
"$scan" --no-log -q --rules "$standin" "$dir" >/dev/null || true

commands=()
[ -z "$base" ] || commands+=("$base --no-log -q $dir")
commands+=("$scan --no-log -q $dir" "$scan --no-log -q --rules $standin $dir"
  "$scan --no-log -q --rules php $dir")
hyperfine -N -i -w 2 -r "$runs" "${commands[@]}"

one=$work/one.php
printf '<?php eval($_POST["x"]);\n' >"$one"
hyperfine -N -i -w 3 -r "$runs" "$scan --no-log -q $one" "$scan --no-log -q --rules php $one"
