#!/usr/bin/env bash
# The test command on a machine that is busy: runs scripts/test.sh three
# times in a row (CV_LOAD_RUNS to change) while stress-ng keeps every core
# busy, and fails when any run failed. Each run's closing lines and the
# totals of all runs are printed at the end.
#   bash scripts/test-under-load.sh              the whole suite
#   CV_LOAD_CMD='ctest --test-dir build -j8' bash scripts/test-under-load.sh
#                                                another command under the same load
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${CV_LOAD_RUNS:-3}
cmd=${CV_LOAD_CMD:-bash scripts/test.sh}
cpus=${CV_LOAD_CPUS:-$(nproc)}

if ! command -v stress-ng >/dev/null 2>&1; then
  bash scripts/setup.sh || exit 1
fi
logs=$(mktemp -d "${TMPDIR:-/tmp}/cv-load.XXXXXX")
stress_pid=
cleanup() {
  if [ -n "$stress_pid" ]; then
    kill -TERM "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
  fi
  rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Until it is stopped; the load runs at normal priority, like other work.
stress-ng --cpu "$cpus" --timeout 0 --quiet &
stress_pid=$!

failed=0
results=()
for i in $(seq 1 "$runs"); do
  echo "=== run $i of $runs under load (stress-ng --cpu $cpus): $cmd"
  start=$SECONDS
  bash -c "$cmd" 2>&1 | tee "$logs/run$i"
  status=${PIPESTATUS[0]}
  took=$((SECONDS - start))
  [ "$status" -eq 0 ] || failed=1
  last=$(grep -E '[0-9]+ passed, [0-9]+ failed|tests passed, [0-9]+ tests failed' "$logs/run$i" | tail -n 1)
  results+=("run $i: exit $status, ${took}s, load $(cut -d' ' -f1-3 /proc/loadavg): ${last:-no summary line}")
done

echo
echo "=== under load: $runs runs"
printf '%s\n' "${results[@]}"
if [ "$failed" -eq 0 ]; then
  echo "under load: every run passed"
else
  echo "under load: a run failed"
fi
exit "$failed"
