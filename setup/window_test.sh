#!/usr/bin/env bash
# Under Xvfb the installer opens its real window: 760x460, centred, shown
# by the page's ready call, with its page painted; captured as a screenshot.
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

# A display of its own, on a number the server picks (no race with other
# tests starting theirs).
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 300); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "setup window: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$tmp/display")"
bash -s "$setup" "$shot" "$tmp" <<'INNER'
set -euo pipefail
setup=$1 shot=$2 tmp=$3
"$setup" >"$tmp/out" 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
# The window exists hidden before it is placed and shown: judge it once shown.
line= shown=
for _ in $(seq 1 600); do
  line=$(xwininfo -root -tree 2>/dev/null | grep '"Установка Corvanta Studio"' | head -1 || true)
  if [ -n "$line" ]; then
    id=$(echo "$line" | awk '{print $1}')
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && { shown=1; break; }
  fi
  sleep 0.1
done
[ -n "$line" ] || { echo "no installer window"; cat "$tmp/out"; exit 1; }
[ -n "$shown" ] || { echo "the installer window is never shown: $line"; cat "$tmp/out"; exit 1; }
line=$(xwininfo -root -tree 2>/dev/null | grep '"Установка Corvanta Studio"' | head -1 || true)
echo "$line" | grep -q '760x460+260+170' || { echo "not 760x460 in the middle: $line"; exit 1; }
sleep 2  # the page's entrance
# A loaded machine (a full parallel test run) can hold the first paint back
# for tens of seconds; a window that never paints still fails.
for _ in $(seq 1 300); do
  import -window root "$shot" 2>/dev/null
  colors=$(identify -format '%k' "$shot" 2>/dev/null || echo 0)
  [ "$colors" -gt 50 ] && break
  sleep 0.2
done
echo "setup window: screenshot $shot ($colors colours)"
[ "$colors" -gt 50 ] || {
  echo "the window shows nothing"
  xwininfo -name "Установка Corvanta Studio" 2>&1 | grep -E 'Map State|geometry' || true
  cat "$tmp/out"
  exit 1
}
INNER
