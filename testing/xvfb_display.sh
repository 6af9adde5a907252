# Sourced by tests that need a display of their own: starts an Xvfb of their own on a
# number the server picks (xvfb-run -a races other tests starting theirs),
# exports DISPLAY and ends the server when the shell exits.
# Usage: cv_start_xvfb <folder for the display file> [screen geometry]
cv_start_xvfb() {
  local dir=$1 screen=${2:-1600x1000x24}
  command -v Xvfb >/dev/null || { echo "Xvfb missing (scripts/setup.sh installs it)" >&2; return 1; }
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>/dev/null &
  cv_xvfb_pid=$!
  trap 'kill -TERM "$cv_xvfb_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 300); do [ -s "$dir/display" ] && break; sleep 0.1; done
  [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
}
