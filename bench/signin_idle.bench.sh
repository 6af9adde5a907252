#!/usr/bin/env bash
# The sign-in screen at rest under Xvfb: the real program on a fresh profile
# (its first start greets with the sign-in screen), the main window shown,
# left to settle, then the CPU time of the program and every process below
# it (WebKit's web and network processes) read from /proc over a window of
# seconds. Goal: under 5% of one core, an absolute budget (no floor program).
#
# CV_SIGNIN_SETTLE  seconds from the window showing to the measurement (12)
# CV_SIGNIN_WINDOW  seconds measured (10)
# CV_SIGNIN_SHOT    a file to keep a screenshot of the screen measured in
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. bench/lib.sh
under_xvfb "signin idle" "$0" "$@"
settle=${CV_SIGNIN_SETTLE:-12}
window=${CV_SIGNIN_WINDOW:-10}
program=${CV_BENCH_PROGRAM:-$root/build/app/corvanta_studio}
[ -x "$program" ] || { echo "signin idle: $program is not built" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-signin.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
export XDG_CACHE_HOME=$tmp/home/.cache XDG_RUNTIME_DIR=$tmp/run
offline_program
mkdir -p "$HOME/Documents" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

data=$XDG_CONFIG_HOME/com.dravell.corvantastudio
"$program" >"$tmp/out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do [ -s "$data/.running" ] && break; sleep 0.1; done
[ -s "$data/.running" ] || { echo "signin idle: the program did not start" >&2; cat "$tmp/out" >&2; exit 1; }
"$program" >/dev/null 2>&1 # a second start shows the first one's main window
for _ in $(seq 1 600); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Corvanta Studio"' && break
  sleep 0.1
done
xwininfo -root -tree 2>/dev/null | grep -q '"Corvanta Studio"' || { echo "signin idle: no main window" >&2; cat "$tmp/out" >&2; exit 1; }
sleep "$settle"

# Ticks (user + system) of a process and all its descendants, and the time
# they were read at; each process's own ticks go to the file named second.
tree_ticks() {
  python3 -S - "$1" "$2" <<'PY'
import os, sys, time
root = int(sys.argv[1])
names = {}
stat = {}
for d in os.listdir('/proc'):
    if not d.isdigit():
        continue
    try:
        with open(f'/proc/{d}/stat') as f:
            s = f.read()
    except OSError:
        continue
    # The name may hold spaces and brackets: fields start after the last ')'.
    rest = s[s.rindex(')') + 2:].split()
    stat[int(d)] = (int(rest[1]), int(rest[11]) + int(rest[12]))
    names[int(d)] = s[s.index('(') + 1:s.rindex(')')].replace(' ', '_')
kids = {}
for p, (pp, _) in stat.items():
    kids.setdefault(pp, []).append(p)
total, todo = 0, [root]
with open(sys.argv[2], 'w') as each:
    while todo:
        p = todo.pop()
        if p in stat:
            total += stat[p][1]
            print(p, names[p], stat[p][1], file=each)
        todo.extend(kids.get(p, []))
print(total, time.time())
PY
}
xvfb=$(ps -o ppid= -p $$ | xargs -I{} pgrep -P {} -x Xvfb || true)
x0=$( [ -n "$xvfb" ] && awk '{print $14 + $15}' "/proc/$xvfb/stat" || echo 0)
read -r c0 t0 < <(tree_ticks "$pid" "$tmp/ticks0")
sleep "$window"
read -r c1 t1 < <(tree_ticks "$pid" "$tmp/ticks1")
x1=$( [ -n "$xvfb" ] && awk '{print $14 + $15}' "/proc/$xvfb/stat" || echo 0)
hz=$(getconf CLK_TCK)
[ -n "${CV_SIGNIN_SHOT:-}" ] && import -window root "$CV_SIGNIN_SHOT" 2>/dev/null || true
kill -0 "$pid" 2>/dev/null || { echo "signin idle: the program ended while measured" >&2; cat "$tmp/out" >&2; exit 1; }
# Each process's share, for the log.
awk -v hz="$hz" -v s="$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" '
  NR == FNR { before[$1] = $3; next }
  { printf "  %-24s pid %-8s %5.1f%%\n", $2, $1, 100 * ($3 - before[$1]) / hz / s }' "$tmp/ticks0" "$tmp/ticks1"
awk -v c="$((c1 - c0))" -v x="$((x1 - x0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
  s = t1 - t0
  v = 100 * c / hz / s
  printf "signin idle: program and its WebKit processes %.1f%% of one core over %.1f s (X server %.1f%%)\n", v, s, 100 * x / hz / s
  printf "BENCH signin_idle_xvfb %.1f %%core 5 %.2f <1 goal: 5%% of one core (absolute)\n", v, v / 5
}'
