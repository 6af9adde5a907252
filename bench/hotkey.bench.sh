#!/usr/bin/env bash
# Hotkey press to the main window mapped, under Xvfb (p95, goal under
# 50 ms), side by side with gtk_window_present of a bare idle window.
# Prints: BENCH <name> <value> <unit> <floor> <ratio> <goal> <floor named>
# (the 50 ms goal is absolute, so the ratio goal is "-").
# Usage: bash bench/hotkey.bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
runs=${1:-$(bench_rounds 30)}
probe=$PWD/build/bench/hotkey_probe
program=$PWD/build/app/corvanta_studio
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-hotkey.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_RUNTIME_DIR="$tmp/run"
offline_program
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -s "$probe" "$program" "$runs" "$tmp" <<'INNER'
set -euo pipefail
probe=$1 program=$2 runs=$3 tmp=$4
. bench/lib.sh
"$program" >"$tmp/out" 2>&1 & pid=$!
# A program that crashed under the presses fails the benchmark.
trap 'st=$?; stop_started $pid "the program" || { st=1; tail -n 20 "$tmp/out" >&2; }; exit $st' EXIT
for _ in $(seq 1 600); do xwininfo -root -tree | grep '"Corvanta Studio"' | grep -q 1336x829 && break; sleep 0.1; done
sleep 2
m=$("$probe" --bare "$runs")
read -r bare _ <<<"$m"
m=$("$probe" --program "$runs")
read -r ours n <<<"$m"
awk -v o="$ours" -v b="$bare" -v n="$n" 'BEGIN {
  printf "BENCH hotkey_to_main_mapped_p95 %.2f ms %.2f %.2f - gtk_window_present of a bare idle window (goal: under 50 ms)\n", o, b, (b > 0 ? o / b : 0);
  printf "# %d presses\n", n }'
INNER
