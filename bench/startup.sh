#!/usr/bin/env bash
# Start-up to the page server answering, headless. Target: under 50 ms.
# The probe times exec -> GET /index.html answered; every run after the
# first reuses one profile, so it measures an ordinary start. hyperfine
# (when installed) also times the whole cycle with the orderly exit.
# Usage: bash bench/startup.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
bash scripts/build.sh >/dev/null
probe=build/bench/startup_probe
program=build/app/corvanta_studio
export CV_PROBE_HOME
CV_PROBE_HOME=$(mktemp -d "${TMPDIR:-/tmp}/cv-startup.XXXXXX")
trap 'rm -rf "$CV_PROBE_HOME"' EXIT
"$probe" "$program" >/dev/null  # first start of the profile, not counted
for _ in $(seq 1 "$runs"); do "$probe" "$program"; done | sort -n |
  awk '{a[NR]=$1} END {printf "start to page answered, %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n", NR, a[1], a[int((NR+1)/2)], a[NR]}'
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 2 --runs "$runs" -N "$probe $program"
fi
