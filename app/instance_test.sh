#!/usr/bin/env bash
# One running copy per settings folder, however the second start finds it:
# a copy A runs with its runtime folder; the same home is started again with
# no runtime folder, with another owner-only one, and through a symbolic
# link to the home. Each second start hands over to A and ends (exit 0)
# without running beside it, while 40 set_ui_flag calls to A are under way;
# after A's restart every flag it acknowledged is there.
set -euo pipefail
program=$1
sb=$(mktemp -d "${TMPDIR:-/tmp}/cv-instance.XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  [ -n "${holder:-}" ] && kill -KILL "$holder" 2>/dev/null || true
  rm -rf "$sb"
}
trap cleanup EXIT
fail() { echo "instance: $*" >&2; echo "--- A ---" >&2; cat "$sb/a.out" >&2 || true; exit 1; }

unset APPDATA LOCALAPPDATA PROGRAMDATA DISPLAY WAYLAND_DISPLAY
export CV_API_BASE=http://127.0.0.1:9
mkdir -p "$sb/home" "$sb/run" "$sb/run2"
chmod 700 "$sb/run" "$sb/run2"
ln -s "$sb/home" "$sb/link"
data="$sb/home/.config/com.dravell.corvantastudio"

# env_for <home> [runtime folder]: the environment of a start on that home.
env_for() {
  echo "HOME=$1 XDG_CONFIG_HOME=$1/.config XDG_DATA_HOME=$1/.local/share XDG_CACHE_HOME=$1/.cache"
  [ -n "${2:-}" ] && echo "XDG_RUNTIME_DIR=$2"
  return 0
}

start_a() {
  rm -f "$data/webview.json"
  # shellcheck disable=SC2046  # one word per variable
  env -u XDG_RUNTIME_DIR $(env_for "$sb/home" "$sb/run") "$program" >"$sb/a.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    [ -s "$data/webview.json" ] && break
    kill -0 "$pid" 2>/dev/null || fail "A ended early"
    sleep 0.1
  done
  [ -s "$data/webview.json" ] || fail "A wrote no webview.json"
  read -r port secret < <(python3 -c \
    'import json,sys; i=json.load(open(sys.argv[1])); print(i["port"], i["secret"])' "$data/webview.json")
}

call() {  # call <cmd> <json args>: the reply's text
  curl -sS -m 60 -H "X-CV-Secret: $secret" -H 'Content-Type: application/json' \
    --data-binary "{\"cmd\":\"$1\",\"args\":$2,\"window\":\"main\"}" \
    "http://127.0.0.1:$port/__ipc/invoke"
}

stop_a() {
  kill -TERM "$pid"
  wait "$pid" || fail "A ended with exit status $?"
  pid=
}

start_a
a_pid=$pid
way_no=0
for way in unset other_runtime_folder symlinked_home; do
  way_no=$((way_no + 1))
  case $way in
    unset) second_env=$(env_for "$sb/home") ;;
    other_runtime_folder) second_env=$(env_for "$sb/home" "$sb/run2") ;;
    symlinked_home) second_env=$(env_for "$sb/link" "$sb/run2") ;;
  esac
  # 40 flags to A at once, and the second start among them.
  calls=()
  for i in $(seq 1 40); do
    call set_ui_flag "{\"key\":\"flag_${way}_$i\",\"value\":true}" >"$sb/flag_${way}_$i" &
    calls+=($!)
  done
  # shellcheck disable=SC2086  # one word per variable
  env -u XDG_RUNTIME_DIR $second_env "$program" >"$sb/b_$way.out" 2>&1 &
  b=$!
  for _ in $(seq 1 300); do kill -0 "$b" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$b" 2>/dev/null; then
    kill -KILL "$b"
    fail "$way: the second start runs beside the first"
  fi
  wait "$b" || fail "$way: the second start ended with exit status $?: $(cat "$sb/b_$way.out")"
  for c in "${calls[@]}"; do wait "$c" || true; done
  for i in $(seq 1 40); do
    grep -q '"ok":true' "$sb/flag_${way}_$i" || fail "$way: set_ui_flag $i: $(cat "$sb/flag_${way}_$i")"
  done
  for _ in $(seq 1 100); do
    [ "$(grep -c 'Попытка повторного запуска' "$sb/a.out")" -ge "$way_no" ] && break
    sleep 0.1
  done
  [ "$(grep -c 'Попытка повторного запуска' "$sb/a.out")" -ge "$way_no" ] ||
    fail "$way: A did not hear of the second start"
  [ "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["pid"])' "$data/webview.json")" = "$a_pid" ] ||
    fail "$way: webview.json is not A's any more"
done
stop_a

# Every acknowledged flag survives A's restart.
start_a
for way in unset other_runtime_folder symlinked_home; do
  for i in $(seq 1 40); do
    [ "$(call get_ui_flag "{\"key\":\"flag_${way}_$i\"}")" = '{"ok":true,"value":true}' ] ||
      fail "flag_${way}_$i was lost"
  done
done
stop_a

# A copy that holds the lock but cannot be reached: the second start says so
# and ends without touching the settings.
before=$(sha256sum "$data/config.json")
python3 - "$data/instance.lock" "$sb/held" <<'PY' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.flock(fd, fcntl.LOCK_EX)
os.ftruncate(fd, 0)
open(sys.argv[2], "w").close()
while True:
    time.sleep(60)
PY
holder=$!
for _ in $(seq 1 100); do [ -e "$sb/held" ] && break; sleep 0.1; done
status=0
# shellcheck disable=SC2046  # one word per variable
env -u XDG_RUNTIME_DIR $(env_for "$sb/home") "$program" >"$sb/c.out" 2>&1 || status=$?
kill "$holder"
[ "$status" != 0 ] || fail "a start that could not reach the holder went on"
grep -q 'другая копия программы' "$sb/c.out" || fail "the unreachable copy was not named: $(cat "$sb/c.out")"
[ "$(sha256sum "$data/config.json")" = "$before" ] || fail "the settings were touched"
# Every base folder relative to the working folder: they are made whole at
# start, so the copy has its settings folder and its lock, keeps what it
# acknowledges, and a second such start hands over to it.
mkdir -p "$sb/rel"
rel_data="$sb/rel/appdata/com.dravell.corvantastudio"
rel_env="HOME=home APPDATA=appdata LOCALAPPDATA=local XDG_CONFIG_HOME=cfg XDG_DATA_HOME=share XDG_CACHE_HOME=cache TMPDIR=tmp"
mkdir -p "$sb/rel/tmp"
# shellcheck disable=SC2086  # one word per variable
(cd "$sb/rel" && exec env -u XDG_RUNTIME_DIR $rel_env "$program") >"$sb/r.out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  [ -s "$rel_data/webview.json" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the relative start ended early: $(cat "$sb/r.out")"
  sleep 0.1
done
[ -s "$rel_data/webview.json" ] || fail "the relative start wrote no webview.json: $(cat "$sb/r.out")"
read -r port secret < <(python3 -c \
  'import json,sys; i=json.load(open(sys.argv[1])); print(i["port"], i["secret"])' "$rel_data/webview.json")
grep -q 'не удалось определить app_data_dir' "$sb/r.out" && fail "the relative start has no settings folder"
call set_ui_flag '{"key":"rel_flag","value":true}' | grep -q '"ok":true' || fail "set_ui_flag refused"
[ "$(call get_ui_flag '{"key":"rel_flag"}')" = '{"ok":true,"value":true}' ] ||
  fail "the relative start lost the flag it acknowledged"
grep -q '"rel_flag":true' "$rel_data/config.json" || fail "the flag is not in config.json"
status=0
# shellcheck disable=SC2086  # one word per variable
(cd "$sb/rel" && exec timeout 60 env -u XDG_RUNTIME_DIR $rel_env "$program") >"$sb/r2.out" 2>&1 ||
  status=$?
[ "$status" = 0 ] || fail "the second relative start ended with $status: $(cat "$sb/r2.out")"
kill -0 "$pid" 2>/dev/null || fail "the first relative copy is gone"
stop_a
echo "instance: ok"
