#!/usr/bin/env bash
# Runs the browser tests with the fake web service as the program's service
# base and the stand-in browser behind xdg-open, so the account tests can
# sign in for real. Arguments go on to testing/e2e/run.sh.
#
# With no arguments the browser tests run in CV_E2E_SHARDS groups at once
# (default: 3 on six cores or more, else 2), each group of files with a fake
# service, a program and a home of its own; files are dealt to the groups by
# size, the largest first, so the groups end at about the same time. Each
# group's output follows in turn, then the totals as node's own closing lines.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ $# -eq 0 ]; then
  shards=${CV_E2E_SHARDS:-}
  if [ -z "$shards" ]; then
    shards=2
    [ "$(nproc)" -ge 6 ] && shards=3
  fi
  if [ "$shards" -gt 1 ]; then
    logs=$(mktemp -d "${TMPDIR:-/tmp}/cv-e2e-shards.XXXXXX")
    pids=()
    # Under set -e a failing command in the trap would become the exit status.
    trap 'kill -TERM "${pids[@]}" 2>/dev/null || true; rm -rf "$logs" || true' EXIT
    # Deal the files: each goes to the group with the fewest bytes so far.
    mapfile -t groups < <(
      find "$root/testing/e2e/tests" -maxdepth 1 -name '*.test.mjs' -printf '%s %p\n' | sort -k1,1nr -k2 |
        awk -v n="$shards" '{ best = 0; for (i = 1; i < n; i++) if (size[i] < size[best]) best = i
                               size[best] += $1; files[best] = files[best] " " $2 }
                             END { for (i = 0; i < n; i++) print files[i] }')
    for i in "${!groups[@]}"; do
      # shellcheck disable=SC2086 # one word per file
      bash "$0" test ${groups[$i]} >"$logs/$i" 2>&1 &
      pids+=($!)
    done
    status=0 pass=0 fail=0
    for i in "${!pids[@]}"; do
      wait "${pids[$i]}" || status=1
      echo "=== browser tests, group $((i + 1)) of $shards"
      cat "$logs/$i"
      p=$(sed 's/\x1b\[[0-9;]*m//g' "$logs/$i" | grep -oE '^(# |ℹ )pass [0-9]+' | tail -n 1 | grep -oE '[0-9]+$')
      f=$(sed 's/\x1b\[[0-9;]*m//g' "$logs/$i" | grep -oE '^(# |ℹ )fail [0-9]+' | tail -n 1 | grep -oE '[0-9]+$')
      # A group that ended without node's closing lines counts as a failure.
      [ -n "$p" ] || { status=1; f=$(( ${f:-0} + 1 )); }
      pass=$((pass + ${p:-0})) fail=$((fail + ${f:-0}))
    done
    echo "=== browser tests: $shards groups"
    echo "# pass $pass"
    echo "# fail $fail"
    exit "$status"
  fi
fi
bin=${CV_FAKE_SERVICE_BIN:-$root/build/testing/fake_service/fake_service}
if [ ! -x "$bin" ]; then
  echo "e2e: $bin is not built" >&2
  exit 1
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-fake.XXXXXX")
"$bin" --port-file "$tmp/port" >"$tmp/fake.out" 2>&1 &
fake_pid=$!
cleanup() {
  kill -TERM "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
  rm -rf "$tmp" || true
}
trap cleanup EXIT
for _ in $(seq 1 600); do
  [ -s "$tmp/port" ] && break
  kill -0 "$fake_pid" 2>/dev/null || { cat "$tmp/fake.out" >&2; exit 1; }
  sleep 0.1
done
port=$(cat "$tmp/port")
export CV_API_BASE="http://127.0.0.1:$port"
export CV_FAKE_SERVICE="$CV_API_BASE"
export BROWSER="$here/fake_browser.sh"
bash "$root/testing/e2e/run.sh" "$@"
