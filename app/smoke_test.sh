#!/usr/bin/env bash
# The whole program, headless: it starts, logs its banner, writes .running
# and webview.json, serves its page to curl, sends a second start away with
# exit code 0 (that start writes nothing), and ends cleanly on SIGTERM.
set -euo pipefail
program=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-smoke.XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "smoke: $*" >&2; echo "--- program output ---" >&2; cat "$tmp/out" >&2 || true; exit 1; }

export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
unset APPDATA LOCALAPPDATA PROGRAMDATA DISPLAY WAYLAND_DISPLAY
export CV_API_BASE=http://127.0.0.1:9
mkdir -p "$HOME"
data="$XDG_CONFIG_HOME/com.dravell.corvantastudio"

"$program" >"$tmp/out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  [ -s "$data/webview.json" ] && [ -s "$data/.running" ] && break
  kill -0 "$pid" 2>/dev/null || fail "ended early"
  sleep 0.1
done
[ -s "$data/webview.json" ] || fail "no webview.json"

grep -q '] === Corvanta Studio v1.0.39 запущен ===$' "$data/app.log" || fail "no banner in app.log"
[ "$(cat "$data/.running")" = "$pid" ] || fail ".running does not hold the pid"
[ "$(stat -c %a "$data/webview.json")" = 600 ] || fail "webview.json is not owner-only"
[ "$(stat -c %a "$data")" = 700 ] || fail "the settings folder is not owner-only"

port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$data/webview.json")
secret=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["secret"])' "$data/webview.json")
# The address with the secret goes to standard output, never to the log.
for _ in $(seq 1 100); do grep -q "?s=$secret" "$tmp/out" && break; sleep 0.1; done
grep -q "http://127.0.0.1:$port/index.html?s=$secret" "$tmp/out" || fail "no page address on stdout"
! grep -q "$secret" "$data/app.log" || fail "the secret reached app.log"

page=$(curl -sf -H "X-CV-Secret: $secret" "http://127.0.0.1:$port/index.html") || fail "page not served"
echo "$page" | grep -qi '<html' || fail "not a page: $page"
code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/index.html")
[ "$code" = 401 ] || [ "$code" = 403 ] || fail "page served without the secret ($code)"

# A second start hands over and ends with 0, writing nothing.
lines_before=$(wc -l <"$data/app.log")
"$program" --autostart >"$tmp/second.out" 2>&1 || fail "second start exited with $?"
[ ! -s "$tmp/second.out" ] || fail "second start printed: $(cat "$tmp/second.out")"
for _ in $(seq 1 100); do grep -q 'Попытка повторного запуска! Разворачиваем окно.' "$tmp/out" && break; sleep 0.1; done
grep -q '^Попытка повторного запуска! Разворачиваем окно.$' "$tmp/out" || fail "first instance did not print the second-start line"
[ "$(wc -l <"$data/app.log")" = "$lines_before" ] || fail "second start wrote to app.log"
[ "$(cat "$data/.running")" = "$pid" ] || fail "second start rewrote .running"

kill -TERM "$pid"
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "did not end on SIGTERM"
wait "$pid" || fail "exit code $? after SIGTERM"
pid=
[ ! -e "$data/webview.json" ] || fail "webview.json left behind"
echo "smoke: ok"
