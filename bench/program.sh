# A headless copy of the program with a profile of its own, called through
# its page server as the pages call it; sourced by the listing and memory
# benchmarks (`. bench/program.sh` from the tree's root, after bench/lib.sh).
#
#   program_start <dir>        starts it with its profile in <dir>
#   program_call <cmd> <json> [reply file]
#                              one call; the reply goes to the file (or is
#                              dropped) and the call fails unless "ok" is true
#   program_rss_kb / program_hwm_kb   its resident size now / at the most
#   program_stop               ends it (also at exit)
#   make_tree_once <dir> <count> <kind>   small files made once (kind: sounds, footage)
#   time_ms <command...>       the command's wall time in milliseconds
#   median <numbers...>

prog_pid= prog_port= prog_secret= prog_out=

program_stop() {
  if [ -n "$prog_pid" ]; then
    kill -TERM "$prog_pid" 2>/dev/null && wait "$prog_pid" 2>/dev/null
    prog_pid=
  fi
  return 0
}

program_start() {
  local dir=$1 program=${CV_PROGRAM:-$PWD/build/app/corvanta_studio}
  mkdir -p "$dir/run" "$dir/Documents"
  chmod 700 "$dir/run"
  offline_program
  prog_out=$dir/program.out
  env -u DISPLAY HOME="$dir" XDG_CONFIG_HOME="$dir/.config" XDG_DATA_HOME="$dir/.local/share" \
    XDG_CACHE_HOME="$dir/.cache" XDG_RUNTIME_DIR="$dir/run" "$program" >"$prog_out" 2>&1 &
  prog_pid=$!
  trap program_stop EXIT
  local info=$dir/.config/com.dravell.corvantastudio/webview.json
  for _ in $(seq 1 600); do [ -s "$info" ] && break; sleep 0.1; done
  if [ ! -s "$info" ]; then
    echo "the headless program did not start" >&2
    cat "$prog_out" >&2
    return 1
  fi
  read -r prog_port prog_secret < <(python3 -c \
    'import json,sys; i=json.load(open(sys.argv[1])); print(i["port"], i["secret"])' "$info")
}

program_call() {
  local cmd=$1 args=$2 out=${3:-/dev/null} body
  body=$(printf '{"cmd":"%s","args":%s,"window":"main"}' "$cmd" "$args")
  curl -sS --fail -m 600 -o "$out" -H "X-CV-Secret: $prog_secret" \
    -H 'Content-Type: application/json' --data-binary "$body" \
    "http://127.0.0.1:$prog_port/__ipc/invoke" || return 1
  [ "$out" = /dev/null ] || head -c 12 "$out" | grep -q '^{"ok":true' || {
    echo "$cmd: $(head -c 300 "$out")" >&2
    return 1
  }
}

program_rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$prog_pid/status"; }
program_hwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$prog_pid/status"; }

make_tree_once() {
  local dir=$1 count=$2 kind=$3
  [ -e "$dir/.complete-$count" ] && return 0
  echo "making $count $kind files in $dir" >&2
  rm -rf "$dir"
  python3 - "$dir" "$count" "$kind" <<'PY'
import os, sys
root, count, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
# Names as an editor's library has them: Cyrillic and Latin, spaces,
# brackets, quotes; a few hundred folders two deep.
adj = ["big", "soft", "metal", "wood", "глухой", "звонкий", "тихий", "резкий", "dark", "short"]
noun = ["door", "knock", "whoosh", "impact", "удар", "шаги", "дверь", "гром", "rain", "glass"]
tops = ["Foley", "Impacts", "Переходы", "Weather", "UI (clicks)", "Шумы & \"Ambience\"", "Stock", "Drone"]
exts = [".wav", ".mp3", ".flac", ".ogg"] if kind == "sounds" else [".mp4", ".mov", ".mp4", ".png", ".mkv"]
per = 200
for i in range(count):
    folder = os.path.join(root, tops[(i // per) % len(tops)], f"pack {i // per:04d}")
    if i % per == 0:
        os.makedirs(folder, exist_ok=True)
    name = f"{adj[i % 10]} {noun[(i // 10) % 10]} {i:06d}{exts[i % len(exts)]}"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"\0" * (64 + i % 512))
open(os.path.join(root, f".complete-{count}"), "w").close()
PY
}

time_ms() {
  local t0=$EPOCHREALTIME
  "$@" || return 1
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f\n", (b - a) * 1000}'
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# footage_loaded <count>: waits until the footage library's scan is over and
# holds at least <count> items (ten minutes at most).
footage_loaded() {
  local want=$1 state
  state=$(mktemp "${TMPDIR:-/tmp}/cv-footage-state.XXXXXX")
  for _ in $(seq 1 3000); do
    program_call footage_state '{}' "$state" || { rm -f "$state"; return 1; }
    if python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))["value"]; sys.exit(0 if not v["scanning"] and v["total"] >= int(sys.argv[2]) else 1)' "$state" "$want"; then
      rm -f "$state"
      return 0
    fi
    sleep 0.2
  done
  echo "the footage scan did not finish: $(head -c 300 "$state")" >&2
  rm -f "$state"
  return 1
}

json_path_args() {  # json_path_args <path> [key=value...]: {"path": <path>, ...} as JSON
  python3 -c 'import json,sys; d={"path": sys.argv[1]}; d.update(a.split("=",1) for a in sys.argv[2:]); print(json.dumps(d))' "$@"
}
