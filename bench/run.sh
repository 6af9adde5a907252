#!/usr/bin/env bash
# Runs every benchmark and prints one table: each figure beside the floor it
# is judged against, measured in the same run, the ratio and the goal.
#
# The convention (docs/design.md, "Benchmarks"): a benchmark is
#   bench/<name>.bench.sh    run as `bash bench/<name>.bench.sh` from the
#                            repository root, with the tree built;
#   bench/<name>.bench.mjs   run by node inside the browser harness
#                            (testing/e2e/run.sh --bench) against a running
#                            headless program, with Chromium at hand;
# and C++ bench programs (bench/CMakeLists.txt) are started by their script.
# Each prints, besides anything else it likes, one line per figure:
#   BENCH <name> <value> <unit> <floor> <ratio> <goal> [what the floor is]
# name    one word, e.g. walk_100k_vs_find
# value   the figure, smaller is better (a time, a size)
# unit    ms, us, ns, MB ...
# floor   the same figure of the floor, measured in the same run, or "-"
# ratio   value / floor, or "-"
# goal    the ratio to stay within: "<=1.5", "<1"; "abs<2" (or "abs<=2")
#         for a goal on the value itself, the floor standing beside it; or
#         "-" for none
# The rest of the line names the floor. Other lines go to the log only.
#
# Usage: bash bench/run.sh [--quick] [pattern]
#   pattern  only benchmarks whose file name contains it
#   --quick  fewer rounds and smaller inputs (CV_BENCH_QUICK=1: a fifth of
#            each measurement's rounds, at least 2, unless CV_BENCH_ROUNDS
#            is set): a look within 5 minutes, with ratios less settled than
#            a whole run's
# The whole run stays within 15 minutes on a quiet machine: every
# benchmark's trees and rounds are bounded. Each benchmark's time and the
# machine's load before and after go to the table's foot, since the ratios
# of a loaded machine are rougher. Exits non-zero when a benchmark fails or
# a goal is missed. Never part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern=
for a in "$@"; do
  case $a in
    --quick) export CV_BENCH_QUICK=1 ;;
    -*) echo "usage: bash bench/run.sh [--quick] [pattern]" >&2; exit 2 ;;
    *) pattern=$a ;;
  esac
done
log=${CV_BENCH_LOG:-build/bench/run.log}
# Where the benchmarks are found; the harness's own check
# (bench/harness_check.sh) points it at benchmarks of its own and builds
# nothing.
benches=${CV_BENCH_DIR:-bench}
# The benchmarks time the release build: a test build (-Og) is reconfigured.
[ -n "${CV_BENCH_DIR:-}" ] || CV_BUILD_TYPE=RelWithDebInfo CV_JOBS=${CV_JOBS:-3} bash scripts/build.sh >/dev/null
mkdir -p "$(dirname "$log")"
: >"$log"
started=$(date +%s)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

lines=$(mktemp "${TMPDIR:-/tmp}/cv-bench.XXXXXX")
trap 'rm -f "$lines" "$lines.cpu" "$lines.one"' EXIT
failed=()

timings=()
# CPU seconds (user + system) of this shell's finished children: a
# benchmark's own work, which the machine's load stretches far less than
# its wall time. `times` runs in this shell (a subshell has no children).
cpu_mark() {  # cpu_mark: the seconds so far in $cpu
  times >"$lines.cpu"
  cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%.1f", s }' "$lines.cpu")
}
collect() {  # collect <label> <command...>: BENCH lines to the table, all to the log
  local label=$1 status=0 t0 c0
  shift
  t0=$(date +%s)
  cpu_mark
  c0=$cpu
  echo "== $label" >>"$log"
  "$@" 2>>"$log" | tee -a "$log" | grep '^BENCH ' >"$lines.one" || status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] && [ ! -s "$lines.one" ]; then
    status="0 without a figure"
  fi
  if [ "$status" != 0 ]; then
    failed+=("$label (exit $status)")
    # The rows of a benchmark that failed (its program crashed, a reply was
    # an error) are no measurement: shown as failed, never as met; one that
    # failed before its first figure still has its row.
    awk '{ $7 = "failed"; print }' "$lines.one" >>"$lines"
    [ -s "$lines.one" ] || echo "BENCH $(basename "$label") - - - - failed (exit $status)" >>"$lines"
  else
    cat "$lines.one" >>"$lines"
  fi
  cpu_mark
  timings+=("$(printf '%5d s  %s  (CPU %.0f s, load %s)' $(($(date +%s) - t0)) "$label" \
    "$(awk -v a="$c0" -v b="$cpu" 'BEGIN { print b - a }')" "$(cut -d' ' -f1 /proc/loadavg)")")
}

for f in "$benches"/*.bench.sh; do
  [ -e "$f" ] || continue
  [[ -z "$pattern" || "$f" == *"$pattern"* ]] || continue
  echo "bench: $f" >&2
  collect "$f" bash "$f"
done

# Each browser benchmark with a program of its own, so the foot times each.
for f in "$benches"/*.bench.mjs; do
  [ -e "$f" ] || continue
  [[ -z "$pattern" || "$f" == *"$pattern"* ]] || continue
  echo "bench: $f" >&2
  collect "$f" bash testing/e2e/run.sh --bench "$(realpath "$f")"
done

# The whole run against its 15 minutes, when every benchmark ran.
if [ -z "$pattern" ]; then
  awk -v s="$(($(date +%s) - started))" -v q="${CV_BENCH_QUICK:-}" 'BEGIN {
    printf "BENCH bench_run_whole %.1f min - - %s %s\n", s / 60, (q ? "abs<=5" : "abs<=15"), (q ? "bash bench/run.sh --quick" : "bash bench/run.sh, every benchmark") }' >>"$lines"
fi

awk '
  function check(value, ratio, goal,   lim) {
    if (goal == "failed") return "FAILED"
    if (goal == "-") return ""
    if (goal ~ /^abs<=/) { lim = substr(goal, 6) + 0; return value + 0 <= lim ? "ok" : "MISSED" }
    if (goal ~ /^abs</) { lim = substr(goal, 5) + 0; return value + 0 < lim ? "ok" : "MISSED" }
    if (ratio == "-") return ""
    if (goal ~ /^<=/) { lim = substr(goal, 3) + 0; return ratio + 0 <= lim ? "ok" : "MISSED" }
    if (goal ~ /^</) { lim = substr(goal, 2) + 0; return ratio + 0 < lim ? "ok" : "MISSED" }
    return "?"
  }
  {
    floor_name = ""
    for (i = 8; i <= NF; i++) floor_name = floor_name (i > 8 ? " " : "") $i
    n++; name[n] = $2; value[n] = $3; unit[n] = $4; floor[n] = $5; ratio[n] = $6; goal[n] = $7
    verdict[n] = check($3, $6, $7); what[n] = floor_name
    if (verdict[n] == "MISSED" || verdict[n] == "FAILED") missed++
  }
  END {
    printf "%-34s %12s %-4s %12s %7s %7s %-6s %s\n", "benchmark", "value", "", "floor", "ratio", "goal", "", "floor is"
    for (i = 1; i <= n; i++)
      printf "%-34s %12s %-4s %12s %7s %7s %-6s %s\n", name[i], value[i], unit[i], floor[i], ratio[i], goal[i], verdict[i], what[i]
    exit missed > 0 ? 3 : 0
  }' "$lines" || failed+=("goals missed")
echo
echo "time per benchmark, longest first (CPU seconds of its processes; 1-minute load average at its end):"
printf '  %s\n' "${timings[@]}" | sort -rn
echo "whole run: $(( ($(date +%s) - started) / 60 )) min $(( ($(date +%s) - started) % 60 )) s on $(nproc) cores;" \
  "load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"

if [ ${#failed[@]} -gt 0 ]; then
  printf 'bench: %s\n' "${failed[@]}" >&2
  echo "bench: full output in $log" >&2
  exit 1
fi
