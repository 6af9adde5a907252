#!/usr/bin/env bash
# Exec to the main window's first paint under Xvfb (bench/paint_probe.cpp),
# against a minimal GTK + WebKitGTK shell (bench/paint_shell.cpp) showing
# the same page, served by a headless copy of the program. Alternating runs;
# each side keeps one profile, so runs after the first are ordinary starts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. bench/lib.sh
under_xvfb paint "$0" "$@"
runs=${CV_BENCH_ROUNDS:-5}
program=$root/build/app/corvanta_studio
probe=$root/build/bench/paint_probe
shell=$root/build/bench/paint_shell
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-paint.XXXXXX")
server=
cleanup() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
offline_program

profile() {  # profile <dir>: the environment of one side
  echo "HOME=$1" "XDG_CONFIG_HOME=$1/.config" "XDG_DATA_HOME=$1/.local/share" \
    "XDG_CACHE_HOME=$1/.cache" "XDG_RUNTIME_DIR=$1/run"
}
for side in server app shell; do
  mkdir -p "$tmp/$side/run" "$tmp/$side/Documents"
  chmod 700 "$tmp/$side/run"
done

# The page the shell shows, from a headless program.
env -u DISPLAY $(profile "$tmp/server") "$program" >"$tmp/server.out" 2>&1 &
server=$!
info=$tmp/server/.config/com.dravell.corvantastudio/webview.json
for _ in $(seq 1 600); do [ -s "$info" ] && break; sleep 0.1; done
[ -s "$info" ] || { echo "paint: the headless program did not start" >&2; cat "$tmp/server.out" >&2; exit 1; }
url=$(python3 -c 'import json,sys; i=json.load(open(sys.argv[1])); print("http://127.0.0.1:%d/index.html?s=%s" % (i["port"], i["secret"]))' "$info")

# The program's windows start hidden: a second start shows the main window
# (as the page's own request will), as soon as the first one is set up.
cat >"$tmp/start_program.sh" <<'START'
program=$1 data=$2
rm -f "$data/.running"
"$program" & pid=$!
trap 'kill -TERM $pid; wait $pid; exit 0' TERM
until [ -s "$data/.running" ]; do sleep 0.005; done
"$program"
wait $pid
START
ours() { env $(profile "$tmp/app") "$probe" bash "$tmp/start_program.sh" "$program" "$tmp/app/.config/com.dravell.corvantastudio"; }
floor() { env $(profile "$tmp/shell") "$probe" "$shell" "$url"; }
ours >/dev/null && floor >/dev/null  # first starts of the profiles, not counted
a=() b=()
for _ in $(seq 1 "$runs"); do
  a+=("$(ours)") || exit 1
  b+=("$(floor)") || exit 1
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
awk -v v="$(median "${a[@]}")" -v f="$(median "${b[@]}")" \
  'BEGIN {printf "BENCH first_paint_xvfb %.1f ms %.1f %.2f - minimal GTK + WebKitGTK shell, same page\n", v, f, v / f}'
