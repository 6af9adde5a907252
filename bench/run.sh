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
# goal    the ratio to stay within: "<=1.5", "<1", or "-" for none
# The rest of the line names the floor. Other lines go to the log only.
#
# Usage: bash bench/run.sh [pattern]   (only benchmarks whose file name
# contains the pattern). Exits non-zero when a benchmark fails or a goal is
# missed. Never part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern=${1:-}
log=${CV_BENCH_LOG:-build/bench/run.log}
CV_JOBS=${CV_JOBS:-3} bash scripts/build.sh >/dev/null
mkdir -p "$(dirname "$log")"
: >"$log"

lines=$(mktemp "${TMPDIR:-/tmp}/cv-bench.XXXXXX")
trap 'rm -f "$lines"' EXIT
failed=()

collect() {  # collect <label> <command...>: BENCH lines to the table, all to the log
  local label=$1 status=0
  shift
  echo "== $label" >>"$log"
  "$@" 2>>"$log" | tee -a "$log" | grep '^BENCH ' >>"$lines" || status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then failed+=("$label (exit $status)"); fi
}

for f in bench/*.bench.sh; do
  [ -e "$f" ] || continue
  [[ -z "$pattern" || "$f" == *"$pattern"* ]] || continue
  echo "bench: $f" >&2
  collect "$f" bash "$f"
done

browser=()
for f in bench/*.bench.mjs; do
  [ -e "$f" ] || continue
  [[ -z "$pattern" || "$f" == *"$pattern"* ]] || continue
  browser+=("$PWD/$f")
done
if [ ${#browser[@]} -gt 0 ]; then
  echo "bench: ${browser[*]##*/}" >&2
  collect "browser benchmarks" bash testing/e2e/run.sh --bench "${browser[@]}"
fi

awk '
  function check(ratio, goal,   op, lim) {
    if (goal == "-" || ratio == "-") return ""
    if (goal ~ /^<=/) { lim = substr(goal, 3) + 0; return ratio + 0 <= lim ? "ok" : "MISSED" }
    if (goal ~ /^</) { lim = substr(goal, 2) + 0; return ratio + 0 < lim ? "ok" : "MISSED" }
    return "?"
  }
  {
    floor_name = ""
    for (i = 8; i <= NF; i++) floor_name = floor_name (i > 8 ? " " : "") $i
    n++; name[n] = $2; value[n] = $3; unit[n] = $4; floor[n] = $5; ratio[n] = $6; goal[n] = $7
    verdict[n] = check($6, $7); what[n] = floor_name
    if (verdict[n] == "MISSED") missed++
  }
  END {
    printf "%-34s %12s %-4s %12s %7s %7s %-6s %s\n", "benchmark", "value", "", "floor", "ratio", "goal", "", "floor is"
    for (i = 1; i <= n; i++)
      printf "%-34s %12s %-4s %12s %7s %7s %-6s %s\n", name[i], value[i], unit[i], floor[i], ratio[i], goal[i], verdict[i], what[i]
    exit missed > 0 ? 3 : 0
  }' "$lines" || failed+=("goals missed")

if [ ${#failed[@]} -gt 0 ]; then
  printf 'bench: %s\n' "${failed[@]}" >&2
  echo "bench: full output in $log" >&2
  exit 1
fi
