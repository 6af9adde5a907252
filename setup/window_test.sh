#!/usr/bin/env bash
# Under Xvfb the installer opens its real window: 760x460, centred, shown
# by the page's ready call, with its page painted; captured as a screenshot.
# Xvfb has no graphics card: the window names its software renderer to the
# page, which shows its still background instead of the running fluid.
set -euo pipefail
setup=$1
shot=$2
command -v Xvfb >/dev/null || { echo "setup window: Xvfb missing (scripts/setup.sh installs it)" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-setup-window.XXXXXX")
xvfb=
trap '[ -n "$xvfb" ] && kill -TERM "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_RUNTIME_DIR="$tmp/run" CV_SETUP_TEST=
unset APPDATA LOCALAPPDATA PROGRAMDATA WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
rm -f "$shot"

# until <seconds> <command...>: true once the command is, false when the
# time is up first. A loaded machine (two cores, a full parallel run) can
# hold each step back for tens of seconds; a step that never comes fails.
until_true() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
export -f until_true

# A display of its own, on a number the server picks (no race with other
# tests starting theirs).
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
xvfb=$!
until_true 30 test -s "$tmp/display" || { echo "setup window: Xvfb did not start within 30 s" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$tmp/display")"
bash -s "$setup" "$shot" "$tmp" <<'INNER'
set -euo pipefail
setup=$1 shot=$2 tmp=$3
title="Установка Corvanta Studio"
"$setup" >"$tmp/out" 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
fail() {
  echo "setup window: $*"
  xwininfo -name "$title" 2>&1 | grep -E 'Map State|geometry' || true
  echo "--- the installer's output:"
  cat "$tmp/out"
  exit 1
}
alive() {
  kill -0 "$pid" 2>/dev/null && return 0
  local status=0
  wait "$pid" || status=$?
  fail "the installer ended with status $status"
}

# The window exists hidden before it is placed and shown: judge it once shown.
line=
shown() {
  alive
  line=$(xwininfo -root -tree 2>/dev/null | grep "\"$title\"" | head -1 || true)
  [ -n "$line" ] && xwininfo -id "$(echo "$line" | awk '{print $1}')" 2>/dev/null | grep -q 'Map State: IsViewable'
}
patience=120
until_true "$patience" shown ||
  fail "awaited the window \"$title\" shown within $patience s; it is ${line:-not there}"
line=$(xwininfo -root -tree 2>/dev/null | grep "\"$title\"" | head -1 || true)
echo "$line" | grep -q '760x460+260+170' || fail "not 760x460 in the middle: $line"

# The window tells the page what draws it: here, with no card, a software
# renderer.
info=$HOME/.config/com.dravell.corvantastudio.setup/webview.json
field() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$info" "$1"; }
reply=$(curl -s --max-time 60 -H "X-CV-Secret: $(field secret)" -H 'Content-Type: application/json' \
  -d '{"cmd":"info","args":{},"window":"main"}' "http://127.0.0.1:$(field port)/__ipc/invoke") ||
  fail "no reply to info"
echo "setup window: info $reply"
echo "$reply" | grep -Eq '"renderer":"[^"]*(llvmpipe|softpipe|Software Rasterizer)' ||
  fail "info names no software renderer: $reply"

# Drawn: the page is on the screen with its entrance finished, i.e. the
# install button in its own colour (mid-entrance it is blended with the
# black) and the texts' shades beside it.
button=490,566 accent=BB86FC
colour= colours=0
drawn() {
  alive
  import -window root "$shot" 2>/dev/null || return 1
  colour=$(convert "$shot" -format "%[hex:p{$button}]" info:- 2>/dev/null || true)
  colours=$(identify -format '%k' "$shot" 2>/dev/null || echo 0)
  [ "$colour" = "$accent" ] && [ "$colours" -gt 50 ]
}
until_true "$patience" drawn ||
  fail "awaited the page drawn within $patience s (the install button #$accent at $button):" \
    "the screen shows #${colour:-?} there, $colours colours in all ($shot)"
echo "setup window: screenshot $shot ($colours colours)"
INNER
