#!/usr/bin/env bash
# The three programs' command lines, in a sandbox whose home holds nothing:
# "--help" prints the options and ends with 0, an option a program does not
# know is named and ends with 2, and neither starts anything (no page server,
# no installation, no settings folder).
set -euo pipefail
sb=$(mktemp -d "${TMPDIR:-/tmp}/cv-options.XXXXXX")
trap 'rm -rf "$sb"' EXIT
fail() { echo "options: $*" >&2; exit 1; }
unset APPDATA LOCALAPPDATA PROGRAMDATA DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
export HOME=$sb/home XDG_CONFIG_HOME=$sb/home/.config XDG_DATA_HOME=$sb/home/.local/share
export XDG_CACHE_HOME=$sb/home/.cache CV_API_BASE=http://127.0.0.1:9
mkdir -p "$HOME"

# check <program> <an option it takes>
check() {
  local program=$1 known=$2 name status
  name=$(basename "$program")
  status=0
  timeout 60 "$program" --help >"$sb/out" 2>"$sb/err" || status=$?
  [ "$status" = 0 ] || fail "$name --help ended with $status: $(cat "$sb/err")"
  grep -q -- "$known" "$sb/out" || fail "$name --help does not name $known: $(cat "$sb/out")"
  grep -q -- "--help" "$sb/out" || fail "$name --help does not name --help"
  for bad in --hlep -x --autostart=1; do
    status=0
    timeout 60 "$program" "$bad" >"$sb/out" 2>"$sb/err" || status=$?
    [ "$status" = 2 ] || fail "$name $bad ended with $status: $(cat "$sb/out" "$sb/err")"
    grep -q -- "неизвестный параметр «$bad»" "$sb/err" || fail "$name $bad: $(cat "$sb/err")"
  done
  grep -rq 'Без дисплея' "$sb/out" && fail "$name started its page server"
  [ -z "$(ls -A "$HOME")" ] || fail "$name wrote into the home folder: $(find "$HOME")"
}

check "$1" --autostart
check "$2" --update
check "$3" /S
echo "options: ok"
