# Sourced by the test scripts after setting `check` to their name: `work`, a temporary folder
# removed at exit, and `fail MESSAGE`, which tells what went wrong and ends the check.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$check: FAIL: $*" >&2
  exit 1
}
