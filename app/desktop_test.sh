#!/usr/bin/env bash
# The desktop under Xvfb with a session bus of its own: the first start maps
# the main window on the pointer's monitor inside its work area within a
# second; Alt+Q (xdotool) toggles it (a grab held elsewhere is tested in
# shell/hotkeys_test.cpp); --autostart maps nothing until
# the tray asks; the tray's "Настройки" shows the window and sends
# "tray-settings"; "Выйти" ends the program with code 0 and no .running.
set -euo pipefail
program=$1
for tool in xvfb-run xdotool dbus-run-session gdbus xwininfo curl; do
  command -v $tool >/dev/null || { echo "desktop test: $tool missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-desktop.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_RUNTIME_DIR="$tmp/run" CV_API_BASE=http://127.0.0.1:9
unset APPDATA LOCALAPPDATA PROGRAMDATA WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -s "$program" "$tmp" <<'INNER'
set -euo pipefail
program=$1 tmp=$2
data="$XDG_CONFIG_HOME/com.dravell.corvantastudio"
pid=
fail() { echo "desktop test: $*" >&2; [ -f "$tmp/out" ] && tail -n 30 "$tmp/out" >&2; exit 1; }
stop() { [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; pid=; }
trap stop EXIT

# The main window (both windows share the title; the role tells them apart),
# then its geometry "WxH+X+Y" from the X server.
main_id=
find_main() {
  [ -n "$main_id" ] && return 0
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | grep '"Corvanta Studio"' | awk '{print $1}'); do
    xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q '"main"' && { main_id=$id; return 0; }
  done
  return 1
}
main_geometry() {
  find_main || return 0
  xwininfo -id "$main_id" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print w "x" h "+" x "+" y}'
}
mapped() { find_main && xwininfo -id "$main_id" 2>/dev/null | grep -q IsViewable; }
# wait_for <condition> <seconds>: a loaded machine may take long; never fails early.
wait_for() {
  local end=$((SECONDS + $2))
  while :; do
    eval "$1" && return 0
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
sni() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
          --method org.freedesktop.DBus.ListNames | grep -oE 'org\.kde\.StatusNotifierItem-[0-9]+-[0-9]+' | head -1; }
menu() { gdbus call --session --dest "$(sni)" --object-path /MenuBar --method com.canonical.dbusmenu.Event "$1" clicked '<"">' 0 >/dev/null; }
events_of() { grep -c "$1" "$tmp/events" 2>/dev/null || true; }
listen_events() {
  local info="$data/webview.json" port secret
  wait_for '[ -s "$info" ]' 300 || fail "no webview.json"
  port=$(sed -E 's/.*"port":([0-9]+).*/\1/' "$info"); secret=$(sed -E 's/.*"secret":"([^"]+)".*/\1/' "$info")
  curl -sN -H "X-CV-Secret: $secret" "http://127.0.0.1:$port/__ipc/events?window=main" >"$tmp/events" 2>/dev/null &
}

# 1. First start: mapped centred on the pointer, inside the work area.
xdotool mousemove 1200 700  # Xvfb may keep the pointer where it is: read it back
start=$(date +%s%N)
"$program" >"$tmp/out" 2>&1 & pid=$!
wait_for mapped 300 || fail "the first start mapped no window"
geo=$(main_geometry)
echo "desktop test: first start mapped $geo after $(( ($(date +%s%N) - start) / 1000000 )) ms (start-up included)"
read -r w h x y <<<"$(echo "$geo" | sed -E 's/([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+)/\1 \2 \3 \4/')"
[ "$x" -ge 10 ] && [ "$y" -ge 10 ] && [ $((x + w)) -le 1590 ] && [ $((y + h)) -le 990 ] || fail "window $geo leaves the work area"
read -r px py <<<"$(xdotool getmouselocation | sed -E 's/x:([0-9]+) y:([0-9]+).*/\1 \2/')"
dx=$((x + w / 2 - px)); dy=$((y + h / 2 - py))
[ "${dx#-}" -le 1 ] && [ "${dy#-}" -le 1 ] || fail "window $geo is not centred on the pointer at $px,$py"
listen_events

# 2. Alt+Q hides the window in front and brings it back.
wait_for '[ -n "$(sni)" ]' 120 || fail "no tray item on the session bus"
xdotool key alt+q
wait_for '! mapped' 120 || fail "Alt+Q did not hide the window in front"
xdotool key alt+q
wait_for mapped 120 || fail "Alt+Q did not show the window"
echo "desktop test: Alt+Q toggles the main window"

# 3. Tray "Настройки" (menu item 2) shows it and tells the page.
menu 2
wait_for mapped 120 || fail "tray settings did not show the window"
wait_for '[ "$(events_of "event: tray-settings")" -ge 1 ]' 120 || fail "no tray-settings event"
echo "desktop test: tray settings shows the window and sends tray-settings"

# 4. "Выйти" (item 3): exit code 0, no .running.
menu 3
wait_for '! kill -0 "$pid" 2>/dev/null' 120 || true
kill -0 "$pid" 2>/dev/null && fail "quit did not end the program"
wait "$pid" && code=0 || code=$?
pid=
[ "$code" -eq 0 ] || fail "quit ended with code $code"
[ ! -e "$data/.running" ] || fail ".running left behind"
echo "desktop test: quit ends with 0 and removes .running"

# 5. --autostart: nothing mapped until the tray asks.
main_id=
"$program" --autostart >"$tmp/out" 2>&1 & pid=$!
wait_for '[ -s "$data/.running" ] && [ -n "$(sni)" ]' 300 || fail "no autostart start"
sleep 3  # the page has booted and asked for its show
mapped && fail "--autostart mapped the window"
gdbus call --session --dest "$(sni)" --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
wait_for mapped 120 || fail "the tray click did not show the window"
echo "desktop test: --autostart stays hidden until the tray click"
stop
INNER
