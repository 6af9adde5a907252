#!/usr/bin/env bash
# The main window at rest under Xvfb, screen by screen, against the same
# WebKitGTK in a minimal shell (bench/paint_shell.cpp) on a static page; and
# the sign-in screen's first seconds against the shell showing that very
# page. CPU time is that of the program and every process below it
# (WebKit's web and network processes), read from /proc.
#
#   idle_signin_xvfb   a first start: the sign-in screen
#   idle_<section>     an onboarded guest with a small sound library (one
#                      0-byte file among them): the sound library first,
#                      then each rail screen in turn, clicked with xdotool
#   signin_first_secs  CPU seconds of the first CV_IDLE_FIRST seconds after
#                      the sign-in window shows, against the shell on the
#                      same page served by a headless copy of the program
# Goal at rest: under 2 % of one core (absolute; the shell's figure is the
# floor it stands beside).
#
# A screen is measured once it has come to rest: its start or a click is
# followed until a whole second passes with the tree under CV_IDLE_CALM % of
# one core (a spin never gets there: after CV_IDLE_SETTLE_MAX seconds it is
# measured as it is), then CV_IDLE_SETTLE more seconds. The seconds to rest
# go to the log.
# CV_IDLE_CALM        % of one core taken for calm (10)
# CV_IDLE_SETTLE_MAX  seconds to wait for calm at most (90)
# CV_IDLE_SETTLE   seconds from calm to the measurement (1)
# CV_IDLE_WINDOW   seconds measured per screen (6: at 2 % a dozen ticks of
#                  the clock /proc counts in)
# CV_IDLE_FIRST    seconds of the sign-in screen's start measured (12)
# CV_IDLE_SCREENS  rail sections measured after the sound library ("all",
#                  or a space-separated list; "none" for the library only)
# With CV_BENCH_QUICK the windows are shorter and only the sign-in screen and
# the sound library are measured.
# CV_IDLE_SHOTS    a folder to keep a screenshot of each screen measured in
# CV_IDLE_API_BASE a web service for the program (the fake service's address,
#                  testing/fake_service) instead of none, so the screens show
#                  their catalogues (the emoji screen its moving stickers)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. bench/lib.sh
under_xvfb "screen idle" "$0" "$@"
quick=${CV_BENCH_QUICK:-}
settle=${CV_IDLE_SETTLE:-1}
window=${CV_IDLE_WINDOW:-$([ -n "$quick" ] && echo 4 || echo 6)}
calm=${CV_IDLE_CALM:-10}
settle_max=${CV_IDLE_SETTLE_MAX:-90}
first=${CV_IDLE_FIRST:-12}
screens=${CV_IDLE_SCREENS:-$([ -n "$quick" ] && echo none || echo all)}
program=${CV_BENCH_PROGRAM:-$root/build/app/corvanta_studio}
shell=$root/build/bench/paint_shell
for f in "$program" "$shell"; do
  [ -x "$f" ] || { echo "screen idle: $f is not built" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "screen idle: xdotool missing (scripts/setup.sh)" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-idle.XXXXXX")
pids=()
# Ends what was started: one that crashed or left early fails the benchmark
# (its screen's figure came from a dead process).
stop_all() {
  local p ok=0
  for p in "${pids[@]}"; do stop_started "$p" "process $p ($(cat "$tmp/$p.what" 2>/dev/null))" || ok=1; done
  pids=()
  return $ok
}
started_as() { echo "$2" >"$tmp/$1.what"; pids+=("$1"); }  # started_as <pid> <what>
trap 'st=$?; stop_all || st=1; rm -rf "$tmp"; exit $st' EXIT
offline_program
py=(/usr/bin/python3 -S)

data_of() { echo "$1/.config/com.dravell.corvantastudio"; }

# cpu_of <pid>: CPU ticks (user + system) of the process and all below it.
cpu_of() {
  "${py[@]}" - "$1" <<'PY'
import os, sys
stat = {}
for d in os.listdir('/proc'):
    if d.isdigit():
        try:
            with open(f'/proc/{d}/stat') as f:
                s = f.read()
        except OSError:
            continue
        # The name may hold spaces and brackets: fields start after the last ')'.
        rest = s[s.rindex(')') + 2:].split()
        stat[int(d)] = (int(rest[1]), int(rest[11]) + int(rest[12]))
kids = {}
for p, (pp, _) in stat.items():
    kids.setdefault(pp, []).append(p)
total, todo = 0, [int(sys.argv[1])]
while todo:
    p = todo.pop()
    if p in stat:
        total += stat[p][1]
    todo.extend(kids.get(p, []))
print(total)
PY
}
hz=$(getconf CLK_TCK)
now_s() { date +%s.%N; }
# over <pid> <seconds>: "<% of one core> <CPU seconds>" of the tree over that many seconds.
over() {
  local c0 c1 t0 t1
  t0=$(now_s); c0=$(cpu_of "$1")
  sleep "$2"
  c1=$(cpu_of "$1"); t1=$(now_s)
  # Gone, or a zombie its parent has not reaped yet: it ended while measured.
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || true
  [ -n "$state" ] && [ "$state" != Z ] || { echo "screen idle: pid $1 ended while measured" >&2; return 1; }
  awk -v c="$((c1 - c0))" -v hz="$hz" -v a="$t0" -v b="$t1" \
    'BEGIN { printf "%.2f %.2f\n", 100 * c / hz / (b - a), c / hz }'
}
# rest <pid> <what>: waits for the tree's calm (above), then settles.
rest() {
  local t0 pct _
  t0=$(now_s)
  while :; do
    local m
    m=$(over "$1" 1) || return 1
    read -r pct _ <<<"$m"
    awk -v p="$pct" -v c="$calm" 'BEGIN { exit !(p < c) }' && break
    awk -v a="$t0" -v b="$(now_s)" -v m="$settle_max" 'BEGIN { exit !(b - a > m) }' && {
      echo "screen idle: $2 still at $pct % of one core after ${settle_max} s" >&2
      break
    }
  done
  awk -v a="$t0" -v b="$(now_s)" -v w="$2" 'BEGIN { printf "screen idle: %s at rest after %.1f s\n", w, b - a }'
  sleep "$settle"
}
# window_of <title part>: the X window id of the first top-level window so named.
window_of() {
  xwininfo -root -tree 2>/dev/null | awk -v t="\"$1" 'index($0, t) { print $1; exit }'
}
wait_window() {  # wait_window <title part> <pid>
  local _
  for _ in $(seq 1 1200); do
    [ -n "$(window_of "$1")" ] && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  echo "screen idle: no window \"$1\"" >&2
  return 1
}
shot() {  # shot <name>
  [ -n "${CV_IDLE_SHOTS:-}" ] || return 0
  mkdir -p "$CV_IDLE_SHOTS"
  import -window root "$CV_IDLE_SHOTS/$1.png" 2>/dev/null || true
}
bench_line() {  # bench_line <name> <value> <unit> <floor> <goal> <floor named...>
  local name=$1 v=$2 unit=$3 f=$4 goal=$5
  shift 5
  awk -v n="$name" -v v="$v" -v u="$unit" -v f="$f" -v g="$goal" -v w="$*" \
    'BEGIN { printf "BENCH %s %.2f %s %.2f %s %s %s\n", n, v, u, f, (f > 0 ? sprintf("%.2f", v / f) : "-"), g, w }'
}
# start_program <profile dir>: the program with its main window shown (a
# second start shows the first one's window); its pid in $started.
start_program() {
  local dir=$1 env_
  env_="$(profile_env "$dir")${CV_IDLE_API_BASE:+ CV_API_BASE=$CV_IDLE_API_BASE}"
  local data
  data=$(data_of "$dir")
  env $env_ "$program" >"$dir.out" 2>&1 &
  started=$!
  started_as "$started" "the program in $dir"
  local _
  for _ in $(seq 1 600); do [ -s "$data/.running" ] && break; sleep 0.05; done
  [ -s "$data/.running" ] || { echo "screen idle: the program did not start" >&2; cat "$dir.out" >&2; return 1; }
  env $env_ "$program" >/dev/null 2>&1
}

# --- The floor: the shell on a static page, at rest.
cat >"$tmp/static.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>static</title>
<body style="margin:0;background:#141414;color:#ddd;font:14px sans-serif">
<div style="display:flex;height:100vh"><nav style="width:212px;background:#1b1b1b">Sounds<br>Music<br>Footage</nav>
<main style="flex:1;padding:24px"><h1>A static page</h1><p>Text that never changes.</p></main></div>
HTML
env $(profile_env "$tmp/shell") "$shell" "file://$tmp/static.html" >/dev/null 2>&1 &
shell_pid=$!
started_as "$shell_pid" "the shell on a static page"
wait_window paint_shell "$shell_pid"
rest "$shell_pid" "the shell on a static page"
m=$(over "$shell_pid" "$window")
read -r floor_idle _ <<<"$m"
shot shell_static
stop_all
echo "screen idle: the shell on a static page at rest: $floor_idle % of one core"

# --- The sign-in screen: its first seconds, then at rest.
start_program "$tmp/signin"
signin_pid=$started
wait_window "Corvanta Studio" "$signin_pid"
m=$(over "$signin_pid" "$first")
read -r _ signin_first <<<"$m"
rest "$signin_pid" "the sign-in screen"
m=$(over "$signin_pid" "$window")
read -r signin_idle _ <<<"$m"
shot signin
stop_all
bench_line idle_signin_xvfb "$signin_idle" %core "$floor_idle" "abs<2" \
  "the same WebKitGTK in a minimal shell on a static page"

# The shell on the same sign-in page, served by a headless program.
CV_PROGRAM=$program program_start "$tmp/server"
started_as "$prog_pid" "the headless program serving the sign-in page"
prog_pid=
env $(profile_env "$tmp/shell2") "$shell" "$prog_url" >/dev/null 2>&1 &
shell_pid=$!
started_as "$shell_pid" "the shell on the sign-in page"
wait_window paint_shell "$shell_pid"
m=$(over "$shell_pid" "$first")
read -r _ shell_first <<<"$m"
shot shell_signin
stop_all
bench_line signin_first_secs "$signin_first" cpu-s "$shell_first" "-" \
  "the minimal shell on the same sign-in page, its first ${first} s"

# --- The library: an onboarded guest with a few sounds, one of them empty.
lib=$tmp/sounds
mkdir -p "$lib/Whooshes" "$lib/Hits"
lavfi_once "$tmp/tone.wav" "sine=frequency=660:duration=0.5" -c:a pcm_s16le
for i in $(seq 1 40); do cp "$tmp/tone.wav" "$lib/Whooshes/whoosh $i.wav"; cp "$tmp/tone.wav" "$lib/Hits/hit $i.wav"; done
: >"$lib/Hits/empty.wav"
dir=$tmp/guest
mkdir -p "$(data_of "$dir")"
"${py[@]}" -c 'import json,sys; json.dump({"onboarding_done": True, "ui_flags": {"intro_v2_seen": True}, "sfx_paths": [sys.argv[1]]}, open(sys.argv[2], "w"))' \
  "$lib" "$(data_of "$dir")/config.json"
start_program "$dir"
guest_pid=$started
wait_window "Corvanta Studio" "$guest_pid"
rest "$guest_pid" "the sound library"
m=$(over "$guest_pid" "$window")
read -r v _ <<<"$m"
shot sfx
bench_line idle_sfx_xvfb "$v" %core "$floor_idle" "abs<2" \
  "the same WebKitGTK in a minimal shell on a static page"

# The other rail screens, each clicked in its turn. The rail's buttons sit
# one under the other at the window's left, the sound library's first.
rail=(sfx music footage linkdl fonts emoji cutout color plugins games)
[ "$screens" = all ] && screens="${rail[*]:1}"
[ "$screens" = none ] && screens=
win=$(window_of "Corvanta Studio")
eval "$(xdotool getwindowgeometry --shell "$win")"
for s in $screens; do
  at=-1
  for i in "${!rail[@]}"; do [ "${rail[$i]}" = "$s" ] && at=$i; done
  [ "$at" -ge 0 ] || { echo "screen idle: no rail screen $s" >&2; exit 1; }
  # Below the title bar and the rail's padding, one 39-pixel button per screen.
  xdotool mousemove --window "$win" 90 $((72 + 39 * at)) click 1
  xdotool mousemove --window "$win" $((WIDTH / 2)) $((HEIGHT - 8))  # no hover left on the rail
  rest "$guest_pid" "screen $s"
  m=$(over "$guest_pid" "$window")
  read -r v _ <<<"$m"
  shot "$s"
  bench_line "idle_${s}_xvfb" "$v" %core "$floor_idle" "abs<2" \
    "the same WebKitGTK in a minimal shell on a static page"
done
