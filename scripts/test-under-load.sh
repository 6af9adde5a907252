#!/usr/bin/env bash
# The test command on a machine that is busy, as CI meets it: a series of
# runs, each from a fresh clone of this tree's HEAD, first on the whole
# machine with stress-ng keeping twice its cores busy, then pinned to two
# cores with their own stress-ng beside them. One line per run (passed,
# failed, minutes, load), and the exit status fails when any run failed.
#   bash scripts/test-under-load.sh              the whole series (5 + 2 runs)
#   CV_LOAD_RUNS=2 CV_LOAD_PINNED_RUNS=0 bash scripts/test-under-load.sh
#   CV_LOAD_CMD='ctest --test-dir build -j8' CV_LOAD_FRESH=0 bash scripts/test-under-load.sh
#                                                another command, in this tree
# Settings:
#   CV_LOAD_RUNS         runs on the whole machine (5)
#   CV_LOAD_CPUS         stress-ng workers beside them (twice the cores)
#   CV_LOAD_PINNED_RUNS  runs pinned to CV_LOAD_PIN (2)
#   CV_LOAD_PIN          the cores of a pinned run (0,1), with one stress-ng
#                        worker on each and CV_JOBS set to their count
#   CV_LOAD_PINNED_ENV   set for a pinned run (CCACHE_DISABLE=1: a cold build)
#   CV_LOAD_CMD          the command (bash scripts/test.sh)
#   CV_LOAD_FRESH        1: each run in a fresh clone (the default); 0: here
#   CV_LOAD_KEEP         1: keep the clones and logs (printed at the end)
set -uo pipefail
cd "$(dirname "$0")/.."
tree=$(pwd)
runs=${CV_LOAD_RUNS:-5}
cpus=${CV_LOAD_CPUS:-$(($(nproc) * 2))}
pinned_runs=${CV_LOAD_PINNED_RUNS:-2}
pin=${CV_LOAD_PIN:-0,1}
pinned_env=${CV_LOAD_PINNED_ENV-CCACHE_DISABLE=1}
cmd=${CV_LOAD_CMD:-bash scripts/test.sh}
fresh=${CV_LOAD_FRESH:-1}
keep=${CV_LOAD_KEEP:-0}

if ! command -v stress-ng >/dev/null 2>&1; then
  bash scripts/setup.sh || exit 1
fi
# The number of cores in a list such as "0,1" or "0-3,6".
pin_count() {
  local n=0 part
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
  done
  echo "$n"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/cv-load.XXXXXX")
stress_pid=
sampler_pid=
stop_background() {
  for pid in $stress_pid $sampler_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  stress_pid= sampler_pid=
}
cleanup() {
  stop_background
  [ "$keep" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failed=0
results=()
# one_run <n> <label> <stress-ng arguments> <prefix command...>
one_run() {
  local n=$1 label=$2 stress=$3
  shift 3
  local dir=$tree log="$work/run$n.log" loads="$work/run$n.load"
  if [ "$fresh" = 1 ]; then
    dir="$work/clone$n"
    git clone --quiet --no-hardlinks "$tree" "$dir" || {
      results+=("run $n ($label): no clone")
      failed=1
      return
    }
    git -C "$dir" checkout --quiet "$(git -C "$tree" rev-parse HEAD)"
  fi
  # Until it is stopped; the load runs at normal priority, like other work.
  # shellcheck disable=SC2086
  stress-ng $stress --timeout 0 --quiet &
  stress_pid=$!
  : >"$loads"
  (while :; do
    cut -d' ' -f1 /proc/loadavg >>"$loads"
    sleep 30
  done) &
  sampler_pid=$!
  echo "=== run $n ($label, stress-ng $stress) in $dir: $cmd"
  local start=$SECONDS
  (cd "$dir" && "$@" bash -c "$cmd") 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local took=$((SECONDS - start))
  stop_background
  [ "$status" -eq 0 ] || failed=1
  local last passed=? fails=? load
  last=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '[0-9]+ passed, [0-9]+ failed' | tail -n 1)
  if [ -n "$last" ]; then
    passed=$(grep -oE '[0-9]+ passed' <<<"$last" | grep -oE '[0-9]+')
    fails=$(grep -oE '[0-9]+ failed' <<<"$last" | grep -oE '[0-9]+')
  fi
  load=$(sort -n "$loads" | awk '{ a[NR] = $1; s += $1 } END {
    if (NR) printf "%.1f (%.1f-%.1f)", s / NR, a[1], a[NR]; else printf "?" }')
  results+=("$(printf 'run %d (%s): %s passed, %s failed, %d min %02d s, load %s, exit %d' \
    "$n" "$label" "$passed" "$fails" $((took / 60)) $((took % 60)) "$load" "$status")")
  [ "$fresh" = 1 ] && [ "$keep" != 1 ] && rm -rf "$dir"
}

n=0
for _ in $(seq 1 "$runs"); do
  n=$((n + 1))
  one_run "$n" "whole machine" "--cpu $cpus" env
done
cores=$(pin_count "$pin")
for _ in $(seq 1 "$pinned_runs"); do
  n=$((n + 1))
  # shellcheck disable=SC2086
  one_run "$n" "cores $pin" "--cpu $cores --taskset $pin" \
    taskset -c "$pin" env CV_JOBS="$cores" $pinned_env
done

echo
echo "=== under load: $n runs"
printf '%s\n' "${results[@]}"
[ "$keep" = 1 ] && echo "clones and logs kept in $work"
if [ "$failed" -eq 0 ]; then
  echo "under load: every run passed"
else
  echo "under load: a run failed"
fi
exit "$failed"
