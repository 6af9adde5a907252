#!/usr/bin/env bash
# Under Xvfb the program opens a real GTK window with its page: shown
# through a second start (which raises the main window), then captured.
set -euo pipefail
program=$1
shot=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-window.XXXXXX")
source "$(dirname "$0")/../testing/xvfb_display.sh"
cv_start_xvfb "$tmp"
trap 'kill -TERM "$cv_xvfb_pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_RUNTIME_DIR="$tmp/run"
unset APPDATA LOCALAPPDATA PROGRAMDATA WAYLAND_DISPLAY
export CV_API_BASE=http://127.0.0.1:9
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
rm -f "$shot"

bash -s "$program" "$shot" "$tmp" <<'INNER'
set -euo pipefail
program=$1 shot=$2 tmp=$3
data="$XDG_CONFIG_HOME/com.dravell.corvantastudio"
"$program" >"$tmp/out" 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do [ -s "$data/.running" ] && break; sleep 0.1; done
[ -s "$data/.running" ] || { echo "no start"; cat "$tmp/out"; exit 1; }
"$program"   # second start: the first instance shows its main window
# Wait until a window of the program is mapped with its title.
for _ in $(seq 1 600); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Corvanta Studio"' && break
  sleep 0.1
done
xwininfo -root -tree | grep '"Corvanta Studio"' | grep -q '1336x829' || { echo "no main window"; xwininfo -root -tree; cat "$tmp/out"; exit 1; }
# Give the web view time to paint the placeholder page, then capture (a
# loaded machine can hold the first paint back for tens of seconds).
for _ in $(seq 1 300); do
  import -window root "$shot" 2>/dev/null
  colors=$(identify -format '%k' "$shot" 2>/dev/null || echo 0)
  [ "$colors" -gt 2 ] && break
  sleep 0.2
done
[ -s "$shot" ] || { echo "no screenshot"; exit 1; }
echo "window smoke: screenshot $shot ($colors colours)"
[ "$colors" -gt 2 ] || { echo "the window shows nothing"; cat "$tmp/out"; exit 1; }
# The program's own picture of its window (feedback reports carry it): the
# window's size, and the page painted in it.
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$data/webview.json")
secret=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["secret"])' "$data/webview.json")
curl -s -H "X-CV-Secret: $secret" -H 'Content-Type: application/json' \
  -d '{"cmd":"capture_window","args":{},"window":"main"}' \
  "http://127.0.0.1:$port/__ipc/invoke" >"$tmp/capture.json"
python3 - "$tmp/capture.json" "${shot%.png}_capture.bmp" <<'EOF2'
import base64, json, struct, sys
reply = json.load(open(sys.argv[1]))
if not reply.get("ok"):
    sys.exit(f"capture_window failed: {reply}")
bmp = base64.b64decode(reply["value"])
open(sys.argv[2], "wb").write(bmp)
if bmp[:2] != b"BM":
    sys.exit("capture_window: not a BMP")
w, h = struct.unpack_from("<ii", bmp, 18)
if (w, abs(h)) != (1336, 829):
    sys.exit(f"capture_window: {w}x{h}, not the window's 1336x829")
pixels = bmp[struct.unpack_from("<I", bmp, 10)[0]:]
stride = (w * 3 + 3) // 4 * 4
colours = {pixels[y * stride + x * 3:y * stride + x * 3 + 3]
           for y in range(0, abs(h), 7) for x in range(0, w, 7)}
if len(colours) < 3:
    sys.exit(f"capture_window: the picture is blank ({len(colours)} colours)")
print(f"window smoke: capture_window {w}x{abs(h)}, {len(colours)} colours sampled")
EOF2
INNER
