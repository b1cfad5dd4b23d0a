# Sourced by the packaging checks: `tmp`, a temporary folder removed at exit, and
# `check DESCRIPTION COMMAND...`, which runs the command quietly and counts it in `passed` or
# `failed`, showing a failure's output.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@" >"$tmp/out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what" >&2
    sed 's/^/  /' "$tmp/out" >&2
  fi
}
