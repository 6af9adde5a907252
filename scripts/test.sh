#!/usr/bin/env bash
# Builds everything and runs every suite: C++ unit and integration tests
# (CTest), page tests (Vitest) and the browser tests (Playwright).
# Every stage runs even when an earlier one failed, so one run reports all
# of them: one summary line per stage, then the totals as the last line.
# The exit status is non-zero when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${CV_JOBS:-$(nproc)}
# Engines the program starts at below-normal priority run at the tests' own,
# so that a loaded machine slows them no more than the tests that wait on them.
export CV_BELOW_NORMAL_NICE=${CV_BELOW_NORMAL_NICE:-0}
logs=$(mktemp -d "${TMPDIR:-/tmp}/cv-test.XXXXXX")
trap 'rm -rf "$logs"' EXIT

summary=()
stage_start=$SECONDS
total_pass=0
total_fail=0
any_failed=0

# record <stage> <status> <passed> <failed> [note]
# A stage that failed without counting its tests (setup, build, a runner
# that never got going) counts as one failure, so the totals never read
# as clean while a stage failed.
record() {
  local stage=$1 status=$2 pass=${3:-} fail=${4:-} note=${5:-}
  local counts="$pass passed, $fail failed, "
  [ -n "$pass$fail" ] || counts=
  pass=${pass:-0} fail=${fail:-0}
  if [ "$status" -ne 0 ]; then
    any_failed=1
    [ "$fail" -gt 0 ] || fail=1
  fi
  total_pass=$((total_pass + pass))
  total_fail=$((total_fail + fail))
  local word=ok
  [ "$status" -eq 0 ] || word=FAILED
  summary+=("$(printf '%-8s %-6s %s%ss%s' "$stage" "$word" "$counts" $((SECONDS - stage_start)) \
    "${note:+ ($note)}")")
  stage_start=$SECONDS
}

# run <log> <command...>: the runner's own output stays on the terminal.
run() {
  local log=$1
  shift
  "$@" 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}

# The last number after a label, from a log with the terminal colours removed.
count() {
  sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -oE "$2" | tail -n 1 | grep -oE '[0-9]+' | head -n 1
}

# The warnings in a build log that point into the tree, one line each
# ("../core/x.cpp:12:5: warning: ..."; paths are relative to build/), and
# those about the command line (cc1plus: warning: ...).
own_warnings() {
  local root line file full
  root=$(pwd)
  sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -E '^([^ :]+:[0-9]+:[0-9]+|cc1(plus)?): warning: ' |
    while IFS= read -r line; do
      file=${line%%:*}
      case $file in
        cc1 | cc1plus) full=$root ;;
        /*) full=$(realpath -m "$file") ;;
        *) full=$(realpath -m "build/$file") ;;
      esac
      case $full/ in "$root"/*) printf '%s\n' "$line" ;; esac
    done | sort -u
}

run "$logs/setup" bash scripts/setup.sh
record setup $?
run "$logs/format" bash scripts/format.sh --check
record format $?
# A fresh tree gets the test build (-Og: about half the CPU of the release
# build); an existing build/ keeps its type unless CV_BUILD_TYPE says one.
if [ -z "${CV_BUILD_TYPE:-}" ] && [ ! -f build/build.ninja ]; then
  export CV_BUILD_TYPE=Test
fi
run "$logs/build" bash scripts/build.sh
build_status=$?
# The build stays clean: a compiler warning about the tree's own files
# (sources, headers and what the build generates; not system headers)
# fails the stage. ccache repeats a cached compile's warnings, so a
# rebuild from the cache shows them too.
mapfile -t warnings < <(own_warnings "$logs/build")
note=
if [ ${#warnings[@]} -gt 0 ]; then
  echo
  echo "build: ${#warnings[@]} compiler warnings about the tree's own files:"
  printf '  %s\n' "${warnings[@]}"
  note="${#warnings[@]} compiler warnings"
  [ "$build_status" -ne 0 ] || build_status=1
fi
record build "$build_status" "" "" "$note"

# CTest: "95% tests passed, 4 tests failed out of 76"
if [ -f build/CTestTestfile.cmake ]; then
  run "$logs/ctest" ctest --test-dir build --output-on-failure -j"$jobs"
  status=$?
  all=$(count "$logs/ctest" 'failed out of [0-9]+')
  failed=$(count "$logs/ctest" '[0-9]+ tests failed out of')
  record ctest "$status" $(( ${all:-0} - ${failed:-0} )) "${failed:-0}"
else
  record ctest 1 0 1 "not configured"
fi

# Vitest: "Tests  2 failed | 531 passed (533)"
run "$logs/vitest" bash -c 'cd frontend && npm test'
status=$?
line=$(sed 's/\x1b\[[0-9;]*m//g' "$logs/vitest" | grep -E '^ *Tests ' | tail -n 1)
passed=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+')
failed=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+')
record vitest "$status" "${passed:-0}" "${failed:-0}"

# Browser tests against the real program with the fake web service as its
# service base. node --test closes with "# pass 59" and "# fail 1".
if [ -x build/app/corvanta_studio ]; then
  run "$logs/e2e" bash testing/fake_service/e2e.sh
  status=$?
  passed=$(count "$logs/e2e" '^(# |ℹ )pass [0-9]+')
  failed=$(count "$logs/e2e" '^(# |ℹ )fail [0-9]+')
  record e2e "$status" "${passed:-0}" "${failed:-0}"
else
  record e2e 1 0 1 "build/app/corvanta_studio is not built"
fi

echo
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
echo "$total_pass passed, $total_fail failed"
exit "$any_failed"
