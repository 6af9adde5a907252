# What the benchmark scripts share; sourced by bench/*.bench.sh from the
# tree's root (`. bench/lib.sh`).

# bench_rounds <n>: rounds of a measurement: CV_BENCH_ROUNDS, else <n>; a
# quick run (CV_BENCH_QUICK) a fifth of them, at least 2 (as bench/bench.h).
bench_rounds() {
  local n=$1
  if [ "${CV_BENCH_ROUNDS:-0}" -gt 0 ]; then
    echo "$CV_BENCH_ROUNDS"
  elif [ -n "${CV_BENCH_QUICK:-}" ]; then
    n=$((n / 5 > 2 ? n / 5 : 2))
    echo $((n < $1 ? n : $1))
  else
    echo "$n"
  fi
}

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

# profile_env <dir>: the environment of a profile of its own in <dir> (its
# folders made), one VAR=value word each, for `env $(profile_env <dir>) ...`.
profile_env() {
  mkdir -p "$1/run" "$1/Documents"
  chmod 700 "$1/run"
  echo "HOME=$1" "XDG_CONFIG_HOME=$1/.config" "XDG_DATA_HOME=$1/.local/share" \
    "XDG_CACHE_HOME=$1/.cache" "XDG_RUNTIME_DIR=$1/run"
}

# lavfi_once <file> <lavfi source> [output options]: a test signal made by
# ffmpeg into <file>, kept for the next run.
lavfi_once() {
  local out=$1 source=$2
  shift 2
  [ -s "$out" ] && return 0
  ffmpeg -loglevel error -y -f lavfi -i "$source" "$@" "$out" </dev/null
}

# link_media_once <folder>: ten minutes of 720p picture (v.mp4, about
# 300 MB, a download's 4 Mbit/s kept by grain) and of AAC sound (a.m4a) in
# <folder>, made by looping one encoded minute without encoding again; kept
# for the next run.
link_media_once() {
  local dir=$1
  [ -e "$dir/.done" ] && return 0
  mkdir -p "$dir"
  local ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
  "${ff[@]}" -f lavfi -i testsrc2=size=1280x720:rate=30:duration=60 -vf noise=alls=12:allf=t \
    -c:v libx264 -preset veryfast -b:v 4M -maxrate 4M -bufsize 8M "$dir/v1.mp4"
  "${ff[@]}" -f lavfi -i sine=frequency=440:duration=60 -c:a aac -b:a 128k "$dir/a1.m4a"
  "${ff[@]}" -stream_loop 9 -i "$dir/v1.mp4" -c copy "$dir/v.mp4"
  "${ff[@]}" -stream_loop 9 -i "$dir/a1.m4a" -c copy "$dir/a.m4a"
  rm -f "$dir/v1.mp4" "$dir/a1.m4a"
  touch "$dir/.done"
}

# --- A headless copy of the program with a profile of its own, called
# through its page server as the pages call it (the listing, memory, paint
# and screen benchmarks).
#
#   program_start <dir>        starts it with its profile in <dir>; the
#                              page's address in $prog_url
#   program_call <cmd> <json> [reply file]
#                              one call; the reply goes to the file (or is
#                              dropped) and the call fails unless "ok" is true
#   program_call_ms <cmd> <json> <reply>
#                              the same, printing the request's milliseconds
#                              (curl's time_total: no process start counted)
#   program_rss_kb / program_hwm_kb   its resident size now / at the most;
#                              fail once it has ended
#   program_stop               ends it; fails when it crashed or ended
#                              before it was told to (stop_started)
#   stop_started <pid> <what>  ends a process this shell started with
#                              SIGTERM and fails unless it ends with status 0
#                              or by that signal: a crash, an exit status, or
#                              a process already gone fails the benchmark
#   library_program [sounds <tree>] [footage <tree> <count>]
#                              a scratch folder in $work (removed at exit)
#                              and the program in it with those libraries
#                              loaded: the footage scan is over
#   listing_vs_find <name> <tree> <cmd> <json> <what>
#                              the listing's rounds against find -printf
#   make_tree_once <dir> <count> <kind>   small files made once (kind: sounds, footage)
#   time_ms <command...>       the command's wall time in milliseconds
#   median <numbers...>

prog_pid= prog_port= prog_secret= prog_out= prog_url=

stop_started() {
  local pid=$1 what=$2 status=0
  if ! kill -TERM "$pid" 2>/dev/null; then
    # Gone before it was told to end: its status says how.
    wait "$pid" 2>/dev/null || status=$?
    echo "$what ended by itself before the end (exit status $status)" >&2
    return 1
  fi
  wait "$pid" 2>/dev/null || status=$?
  # 143: ended by the SIGTERM sent here (a floor with no handler of its own).
  [ "$status" -eq 0 ] || [ "$status" -eq 143 ] && return 0
  echo "$what ended with exit status $status$([ "$status" -gt 128 ] && echo " (signal $((status - 128)))")" >&2
  return 1
}

program_stop() {
  [ -n "$prog_pid" ] || return 0
  local pid=$prog_pid
  prog_pid=
  # A program that crashed (or ended before it was told to) fails the
  # benchmark: its figures are not a working program's.
  stop_started "$pid" "the program" || {
    tail -n 20 "$prog_out" >&2 || true
    return 1
  }
}

program_start() {
  local dir=$1 program=${CV_PROGRAM:-$PWD/build/app/corvanta_studio}
  offline_program
  prog_out=$dir/program.out
  # shellcheck disable=SC2046  # one word per variable
  env -u DISPLAY $(profile_env "$dir") "$program" >"$prog_out" 2>&1 &
  prog_pid=$!
  local info=$dir/.config/com.dravell.corvantastudio/webview.json
  for _ in $(seq 1 1200); do
    [ -s "$info" ] && break
    kill -0 "$prog_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$info" ]; then
    echo "the headless program did not start" >&2
    cat "$prog_out" >&2
    return 1
  fi
  read -r prog_port prog_secret < <(python3 -c \
    'import json,sys; i=json.load(open(sys.argv[1])); print(i["port"], i["secret"])' "$info")
  prog_url="http://127.0.0.1:$prog_port/index.html?s=$prog_secret"
}

program_call() {
  # A reply that is dropped is still read for its "ok": an error answer is
  # no measurement either.
  local cmd=$1 args=$2 out=${3:-$prog_out.reply} took=${4:-/dev/null} body
  body=$(printf '{"cmd":"%s","args":%s,"window":"main"}' "$cmd" "$args")
  curl -sS --fail -m 600 -o "$out" -w '%{time_total}\n' -H "X-CV-Secret: $prog_secret" \
    -H 'Content-Type: application/json' --data-binary "$body" \
    "http://127.0.0.1:$prog_port/__ipc/invoke" >"$took" || return 1
  head -c 12 "$out" | grep -q '^{"ok":true' || {
    echo "$cmd: $(head -c 300 "$out")" >&2
    return 1
  }
}

# program_call_ms <cmd> <json> <reply file>: the call's milliseconds from the
# request sent to the whole reply read, as the page waits for it: curl's own
# figure, so neither curl's start-up nor the reply's check is counted.
program_call_ms() {
  program_call "$1" "$2" "$3" "$3.took" || return 1
  awk '{printf "%.1f\n", $1 * 1000}' "$3.took"
}

# The size of a living program only: a crashed one (gone, or a zombie with
# no memory lines) fails, never reads as 0 kB.
program_status_kb() {
  local kb
  kb=$(awk -v k="$1:" '$1 == k {print $2}' "/proc/$prog_pid/status" 2>/dev/null) || true
  [ -n "$kb" ] || { echo "the program is gone (no $1 in /proc/$prog_pid/status)" >&2; return 1; }
  echo "$kb"
}
program_rss_kb() { program_status_kb VmRSS; }
program_hwm_kb() { program_status_kb VmHWM; }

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

library_program() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/cv-library.XXXXXX")
  trap 'bench_status=$?; program_stop || bench_status=1; rm -rf "$work"; exit $bench_status' EXIT
  program_start "$work/profile"
  while [ $# -gt 0 ]; do
    case $1 in
      sounds)
        program_call add_sfx_path "$(json_path_args "$2" section=sfx)" "$work/added"
        shift 2 ;;
      footage)
        program_call footage_add_source "$(json_path_args "$2")" "$work/added"
        footage_loaded "$3"
        shift 3 ;;
      *) echo "library_program: what is $1?" >&2; return 2 ;;
    esac
  done
}

# The reply lands in $work/list; one unmeasured round of each first (the
# disk cache, the program's first listing), then 5 rounds (bench_rounds) in turns.
listing_vs_find() {
  local name=$1 tree=$2 cmd=$3 args=$4 what=$5 a=() b=() _
  list() { program_call "$cmd" "$args" "$work/list"; }
  list_ms() { program_call_ms "$cmd" "$args" "$work/list"; }
  floor() { find "$tree" -printf '%s %T@ %p\n' >"$work/find"; }
  list || return 1
  floor
  for _ in $(seq 1 "$(bench_rounds 5)"); do
    a+=("$(list_ms)") || return 1
    b+=("$(time_ms floor)")
  done
  echo "$name: reply $(stat -c %s "$work/list") bytes, program ${a[*]} ms, find ${b[*]} ms" >&2
  awk -v v="$(median "${a[@]}")" -v f="$(median "${b[@]}")" -v n="$name" -v w="$what" \
    'BEGIN {printf "BENCH %s %.1f ms %.1f %.2f <=1.2 find -printf \"%%s %%T@ %%p\" over the same tree (%s through the page server)\n", n, v, f, v / f, w}'
}
