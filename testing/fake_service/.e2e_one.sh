#!/usr/bin/env bash
# Runs the browser tests with the fake web service as the program's service
# base and the stand-in browser behind xdg-open, so the account tests can
# sign in for real. Arguments go on to testing/e2e/.run_one.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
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
  rm -rf "$tmp"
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
bash "$root/testing/e2e/.run_one.sh" "$@"
