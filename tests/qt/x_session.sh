# Sourced by the scripts that drive the window on X: a private Xvfb (1024x768, no window
# manager) for the rest of the script. Sets work (a temporary folder, removed at exit), pids
# (processes killed at exit; add yours) and DISPLAY.
work=$(mktemp -d)
pids=()
x_session_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap x_session_cleanup EXIT
# Xvfb picks a free display and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"
