#!/usr/bin/env bash
# The installer and uninstaller as a user gets them, in a temporary HOME:
# an install through the page's commands, the installed program starting,
# an update while it runs (replaced, restarted with --autostart), update
# mode's exit codes and error file, a damaged installer, and uninstall /S
# (which leaves no stage copy behind).
set -euo pipefail
setup=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-setup.XXXXXX")
pids=()
cleanup() {
  # A program launched before a step failed is ended too: the test may not
  # have learned its number yet.
  local launched
  launched=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['pid'])" \
    "${prog_info:-/nonexistent}" 2>/dev/null) && pids+=("$launched")
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "setup_test: $*" >&2
  # What the installer printed tells why it stopped answering.
  [ ! -s "$tmp/setup.out" ] || sed 's/^/  installer: /' "$tmp/setup.out" >&2
  exit 1
}

export HOME=$tmp/home TMPDIR=$tmp/tmp
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
export CV_API_BASE=http://127.0.0.1:9
unset DISPLAY WAYLAND_DISPLAY APPDATA LOCALAPPDATA PROGRAMDATA CV_SETUP_TEST
mkdir -p "$HOME" "$TMPDIR"
dir="$HOME/Apps/Corvanta Studio"
registry=$XDG_CONFIG_HOME/corvanta/registry.ini

wait_for() {  # wait_for <what> <command...>: up to 60 s
  local what=$1; shift
  for _ in $(seq 1 600); do "$@" && return 0; sleep 0.1; done
  fail "gave up waiting for $what"
}
json_field() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$1" "$2"; }

# --- install through the page's commands -----------------------------------
"$setup" >"$tmp/setup.out" 2>&1 &
setup_pid=$!; pids+=("$setup_pid")
info=$XDG_CONFIG_HOME/com.dravell.corvantastudio.setup/webview.json
wait_for "the installer's page server" test -s "$info"
port=$(json_field "$info" port); secret=$(json_field "$info" secret)
invoke() {
  curl -s -H "X-CV-Secret: $secret" -H 'Content-Type: application/json' \
    -d "{\"cmd\":\"$1\",\"args\":$2,\"window\":\"main\"}" "http://127.0.0.1:$port/__ipc/invoke"
}
reply=$(invoke info '{}')
echo "$reply" | grep -q '"installed":null' || fail "info before installing: $reply"
echo "$reply" | grep -q '"version":"1.0.39"' || fail "info version: $reply"
[ "$(invoke install "{\"dir\":\"$dir\"}")" = '{"ok":true,"value":null}' ] || fail "install refused"
wait_for "the registration" grep -qs '^NoRepair=dword:1$' "$registry"
[ -x "$dir/corvanta_studio" ] && [ -x "$dir/uninstall" ] || fail "program or uninstaller missing"
for f in "$dir"/libcv_*.so; do [ -f "$f" ] || fail "no modules installed"; done
for e in corvanta_cutout_engine corvanta_subs_engine; do
  [ -x "$dir/$e" ] || fail "$e is not installed beside the program"
done
for entry in "$XDG_DATA_HOME/applications/com.dravell.corvantastudio.desktop" \
             "$HOME/Desktop/com.dravell.corvantastudio.desktop"; do
  out=$(desktop-file-validate "$entry" 2>&1) || fail "$entry: $out"
  [ -z "$out" ] || fail "$entry: $out"
done
echo "$(invoke info '{}')" | grep -q '"installed":"1.0.39"' || fail "info after installing"

# --- "Открыть Studio": the installer starts the program and ends with 0 ----
prog_info=$XDG_CONFIG_HOME/com.dravell.corvantastudio/webview.json
# Without a display the reply is the program's own page for the browser to
# go on to; then the installer ends.
reply=$(curl -s --max-time 120 -H "X-CV-Secret: $secret" -H 'Content-Type: application/json' \
  -d "{\"cmd\":\"launch\",\"args\":{\"dir\":\"$dir\"},\"window\":\"main\"}" \
  "http://127.0.0.1:$port/__ipc/invoke") || fail "launch gave no reply (curl exit $?)"
code=0; wait "$setup_pid" || code=$?
[ "$code" = 0 ] || fail "launch ended the installer with $code"
wait_for "the installed program's page server" test -s "$prog_info"
old_pid=$(json_field "$prog_info" pid); pids+=("$old_pid")
[ "$(readlink "/proc/$old_pid/exe")" = "$dir/corvanta_studio" ] || fail "launched something else"
[ "$(readlink "/proc/$old_pid/cwd")" = "$dir" ] || fail "launched in the wrong folder"
prog_url="http://127.0.0.1:$(json_field "$prog_info" port)/index.html?s=$(json_field "$prog_info" secret)"
case "$reply" in *"\"url\":\"$prog_url\""*) ;; *) fail "launch answered $reply, not $prog_url" ;; esac
grep -qF "$prog_url" "$tmp/setup.out" || fail "the installer did not print the program's address"

# --- an update while it runs: replaced and restarted with --autostart ------
cp "$dir/corvanta_studio" "$tmp/before"
rm -f "$prog_info"
code=0; "$setup" --update --dir "$dir" --quiet || code=$?
[ "$code" = 0 ] || fail "update exit code $code"
wait_for "the old program to go" bash -c "! kill -0 $old_pid 2>/dev/null || grep -q '^State:.*Z' /proc/$old_pid/status"
wait_for "the restarted program" test -s "$prog_info"
new_pid=$(json_field "$prog_info" pid); pids+=("$new_pid")
tr '\0' ' ' <"/proc/$new_pid/cmdline" | grep -q -- '--autostart' || fail "restart without --autostart"
[ "$(readlink "/proc/$new_pid/cwd")" = "$dir" ] || fail "restart in the wrong folder"
kill -TERM "$new_pid"; wait_for "the restarted program to end" bash -c "! kill -0 $new_pid 2>/dev/null"

# --- update mode's exit codes and error file --------------------------------
err=$TMPDIR/CorvantaStudioUpdate/error.txt
code=0; HOME=$tmp/nobody XDG_CONFIG_HOME=$tmp/nobody/.config "$setup" --update || code=$?
[ "$code" = 2 ] || fail "--update with nothing registered: $code"
[ ! -e "$err" ] || fail "an error file without an update"
: >"$tmp/a-file"
code=0; "$setup" --update --dir "$tmp/a-file/sub" || code=$?
[ "$code" = 1 ] || fail "failing update: $code"
[ "$(cat "$err")" = "Нет доступа к папке — выберите другую" ] || fail "error.txt: $(cat "$err")"
[ "$(tail -c 1 "$err" | od -An -c | tr -d ' ')" != '\n' ] || fail "error.txt ends with a line end"

# --- a damaged installer: its text, the installed program intact -----------
size=$(stat -c %s "$setup")
cp "$setup" "$tmp/flipped"; cp "$setup" "$tmp/appended"
python3 - "$tmp/flipped" "$size" <<'EOF'
import sys
path, size = sys.argv[1], int(sys.argv[2])
with open(path, 'r+b') as f:
    at = size - 48 - 800000  # inside the stream, well before the record
    f.seek(at); b = f.read(1); f.seek(at); f.write(bytes([b[0] ^ 0x01]))
EOF
printf 'x' >>"$tmp/appended"
rm -f "$prog_info"
for bad in flipped appended; do
  rm -f "$err"
  code=0; "$tmp/$bad" --update --dir "$dir" || code=$?
  [ "$code" = 1 ] || fail "$bad installer: exit $code"
  grep -q '^Установщик повреждён (.*) — скачайте его заново$' "$err" || fail "$bad: $(cat "$err")"
  cmp -s "$dir/corvanta_studio" "$tmp/before" || fail "$bad installer changed the program"
done
# Each failed update started the program again (the second start handed over).
wait_for "the program started after the failed updates" test -s "$prog_info"
last_pid=$(json_field "$prog_info" pid); pids+=("$last_pid")
kill -TERM "$last_pid"; wait_for "that program to end" bash -c "! kill -0 $last_pid 2>/dev/null"

# --- a running program is asked to quit in order, by the installer and by
# the uninstaller: it ends with 0 and takes its page record along ----------
start_program() {
  rm -f "$prog_info"
  "$dir/corvanta_studio" >>"$tmp/program.out" 2>&1 &
  prog_pid=$!; pids+=("$prog_pid")
  wait_for "the program started by the test" test -s "$prog_info"
}
ended_in_order() {  # ended_in_order <what>: the program the test started
  local code=0; wait "$prog_pid" || code=$?
  [ "$code" = 0 ] || fail "$1 ended the running program with $code, not in order"
  [ ! -e "$prog_info" ] || fail "$1: the program's page record stayed (no orderly quit)"
}
start_program
inode=$(stat -c %i "$dir/corvanta_studio")
"$setup" >"$tmp/setup2.out" 2>&1 &
setup_pid=$!; pids+=("$setup_pid")
rm -f "$info"
wait_for "the installer's page server again" test -s "$info"
port=$(json_field "$info" port); secret=$(json_field "$info" secret)
[ "$(invoke install "{\"dir\":\"$dir\"}")" = '{"ok":true,"value":null}' ] || fail "reinstall refused"
ended_in_order "the installer"
wait_for "the reinstalled program file" bash -c "[ \"\$(stat -c %i '$dir/corvanta_studio')\" != $inode ]"
kill -TERM "$setup_pid"; wait "$setup_pid" || true
start_program

# --- uninstall /S: everything listed goes, a foreign key stays -------------
printf '[Software\\dravell\\Other]\n@=sz:keep\n' >>"$registry"
code=0; "$dir/uninstall" /S || code=$?
[ "$code" = 0 ] || fail "uninstall exit $code"
# The damaged runs left their temporary files: those keep the folder.
wait_for "the second stage to remove the uninstaller" bash -c "[ ! -e '$dir/uninstall' ]"
left=$(cd "$dir" && ls -A | grep -v '\.part$' || true)
[ -z "$left" ] || fail "left in the folder: $left"
rm -f "$dir"/*.part
[ ! -e "$XDG_DATA_HOME/applications/com.dravell.corvantastudio.desktop" ] || fail "menu entry left"
[ ! -e "$HOME/Desktop/com.dravell.corvantastudio.desktop" ] || fail "desktop link left"
! grep -q 'Corvanta Studio\]' "$registry" || fail "keys left: $(cat "$registry")"
grep -q '^\[Software\\dravell\\Other\]$' "$registry" || fail "the foreign key went"
ended_in_order "the uninstaller"
# The second stage takes its own copy and stage folder along.
wait_for "the stage copy to go" bash -c "! ls -d '$TMPDIR'/CorvantaStudioUninstall_* >/dev/null 2>&1"
echo "setup_test: ok"
