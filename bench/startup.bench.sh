#!/usr/bin/env bash
# Headless start-up: exec to the page server answering GET /index.html,
# against a bare cpp-httplib server (bench/bare_server.cpp) started and
# probed the same way (bench/startup_probe.cpp), in alternating runs. Every
# run after the first reuses one profile, so it measures an ordinary start.
# Goal: within 2x of the bare server. CV_BENCH_ROUNDS runs (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
runs=$(bench_rounds 20)
probe=build/bench/startup_probe
program=build/app/corvanta_studio
bare=build/bench/bare_server
export CV_PROBE_HOME
CV_PROBE_HOME=$(mktemp -d "${TMPDIR:-/tmp}/cv-startup.XXXXXX")
trap 'rm -rf "$CV_PROBE_HOME"' EXIT
"$probe" "$program" >/dev/null  # first start of the profile, not counted
"$probe" "$bare" >/dev/null
a=() b=()
for _ in $(seq 1 "$runs"); do
  a+=("$("$probe" "$program")")
  b+=("$("$probe" "$bare")")
done
value=$(median "${a[@]}")
floor=$(median "${b[@]}")
awk -v v="$value" -v f="$floor" 'BEGIN {printf "BENCH startup_headless %.2f ms %.2f %.2f <=2 bare cpp-httplib server\n", v, f, v / f}'
