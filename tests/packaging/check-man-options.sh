#!/bin/sh
# check-man-options.sh QUARNEL_SCAN PAGE
# Fails unless every option that `QUARNEL_SCAN --help` lists, long and short, is named in PAGE
# (the scdoc source or the page as man renders it), so that an option added to the program
# cannot go undocumented.
set -eu
scanner=$1
page=$2

help=$("$scanner" --help)
# Option lines read "  -f, --signatures FILE  ..." or "      --log FILE  ...".
options=$(printf '%s\n' "$help" |
  sed -n 's/^ *\(-[a-zA-Z0-9]\)\{0,1\},\{0,1\} *\(--[a-z0-9][a-z0-9-]*\).*/\1 \2/p')
if [ -z "$options" ]; then
  echo "check-man-options: no option found in '$scanner --help'" >&2
  exit 1
fi

missing=""
for option in $options; do
  # A whole option: --log must not be satisfied by --no-log, nor -s by -s in a word.
  grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|\$)" "$page" || missing="$missing $option"
done
if [ -n "$missing" ]; then
  echo "check-man-options: $page does not describe:$missing" >&2
  exit 1
fi
