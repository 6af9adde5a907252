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
runs=$(bench_rounds 5)
program=$root/build/app/corvanta_studio
probe=$root/build/bench/paint_probe
shell=$root/build/bench/paint_shell
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-paint.XXXXXX")
trap 'st=$?; program_stop || st=1; rm -rf "$tmp"; exit $st' EXIT
offline_program

# The page the shell shows, from a headless program.
program_start "$tmp/server"
url=$prog_url

# The program's windows start hidden: a second start shows the main window
# (as the page's own request will), as soon as the first one is set up.
cat >"$tmp/start_program.sh" <<'START'
program=$1 data=$2
rm -f "$data/.running"
"$program" & pid=$!
# Ends with the program's own status, so the probe sees a crash.
trap 'kill -TERM $pid; wait $pid; exit $?' TERM
until [ -s "$data/.running" ]; do sleep 0.005; done
"$program"
wait $pid
START
ours() { env $(profile_env "$tmp/app") "$probe" bash "$tmp/start_program.sh" "$program" "$tmp/app/.config/com.dravell.corvantastudio"; }
floor() { env $(profile_env "$tmp/shell") "$probe" "$shell" "$url"; }
ours >/dev/null && floor >/dev/null  # first starts of the profiles, not counted
a=() b=()
for _ in $(seq 1 "$runs"); do
  a+=("$(ours)") || exit 1
  b+=("$(floor)") || exit 1
done
awk -v v="$(median "${a[@]}")" -v f="$(median "${b[@]}")" \
  'BEGIN {printf "BENCH first_paint_xvfb %.1f ms %.1f %.2f - minimal GTK + WebKitGTK shell, same page\n", v, f, v / f}'
