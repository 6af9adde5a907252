# What the benchmark scripts share; sourced by bench/*.bench.sh from the
# tree's root (`. bench/lib.sh`).

# under_xvfb <label> <script> [its arguments]: runs the script again inside
# its own Xvfb screen, unless this already is that inner run (--inner).
under_xvfb() {
  local label=$1 script=$2
  shift 2
  [ "${1:-}" = "--inner" ] && return 0
  command -v xvfb-run >/dev/null || { echo "$label: xvfb-run missing (scripts/setup.sh)" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$script" --inner
}

# offline_program: the program's environment with no web service (nothing
# listens on port 9) and no Windows-style folder variables.
offline_program() {
  export CV_API_BASE=http://127.0.0.1:9
  unset APPDATA LOCALAPPDATA PROGRAMDATA WAYLAND_DISPLAY
}

# lavfi_once <file> <lavfi source> [output options]: a test signal made by
# ffmpeg into <file>, kept for the next run.
lavfi_once() {
  local out=$1 source=$2
  shift 2
  [ -s "$out" ] && return 0
  ffmpeg -loglevel error -y -f lavfi -i "$source" "$@" "$out" </dev/null
}
