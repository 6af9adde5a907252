#!/usr/bin/env bash
# Browser tests against the real program: starts it headless with its own
# HOME and XDG folders, reads webview.json for the port and secret, runs the
# Playwright tests (or, with --bench [files], the browser benchmarks: the
# files given, else every bench/*.bench.mjs), stops it. `run.sh test <files>`
# runs only those test files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=${CV_E2E_PROGRAM:-$root/build/app/corvanta_studio}
mode=${1:-test}
[ $# -gt 0 ] && shift

if [ ! -x "$program" ]; then
  echo "e2e: $program is not built" >&2
  exit 1
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-e2e.XXXXXX")
pid=
cleanup() {
  # A test may have restarted the program: the pid file names the live one.
  [ -s "$tmp/program.pid" ] && pid=$(cat "$tmp/program.pid")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  # An engine the program left may still write there; that is no test's failure.
  rm -rf "$tmp" 2>/dev/null || true
}
trap cleanup EXIT

export HOME="$tmp/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
unset APPDATA LOCALAPPDATA PROGRAMDATA DISPLAY WAYLAND_DISPLAY
# Nothing listens there: the program never reaches the real web service.
export CV_API_BASE=${CV_API_BASE:-http://127.0.0.1:9}
export CV_E2E_HOOKS=1
# Engines started at below-normal priority keep pace on a loaded machine.
export CV_BELOW_NORMAL_NICE=${CV_BELOW_NORMAL_NICE:-0}
# The pages' file dialog answers from this file (one line per dialog).
export CV_DIALOG_ANSWERS="$tmp/dialog_answers"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$HOME/Documents" "$tmp/scratch"

if [ "$mode" = "--bench" ]; then
  # The benchmarks time the app's screens: a first start whose tour counts
  # as seen, so no overlay covers them and no restart is needed (a program
  # of this shell's own, whose exit status is checked below).
  mkdir -p "$XDG_CONFIG_HOME/com.dravell.corvantastudio"
  echo '{"ui_flags":{"intro_v2_seen":true}}' >"$XDG_CONFIG_HOME/com.dravell.corvantastudio/config.json"
fi
"$program" >"$tmp/program.out" 2>&1 &
pid=$!
echo "$pid" >"$tmp/program.pid"

info="$XDG_CONFIG_HOME/com.dravell.corvantastudio/webview.json"
for _ in $(seq 1 1200); do
  [ -s "$info" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "e2e: the program ended before its page server was up:" >&2
    cat "$tmp/program.out" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$info" ]; then
  echo "e2e: no $info after 120 s" >&2
  cat "$tmp/program.out" >&2
  exit 1
fi

export CV_E2E_INFO="$info"
export CV_E2E_APPDATA="$XDG_CONFIG_HOME/com.dravell.corvantastudio"
export CV_E2E_SCRATCH="$tmp/scratch"
# For tests that restart the program (lib/frontend_program.mjs).
export CV_E2E_PROGRAM="$program" CV_E2E_PIDFILE="$tmp/program.pid" CV_E2E_OUT="$tmp/program.out"
export CV_E2E_DIST=${CV_E2E_DIST:-$root/frontend/dist}
cd "$here"
status=0
if [ "$mode" = "--bench" ]; then
  [ $# -gt 0 ] || set -- "$root"/bench/*.bench.mjs
  . "$root/bench/lib.sh"
  live() { kill -0 "$(cat "$tmp/program.pid")" 2>/dev/null; }
  for bench in "$@"; do
    node "$bench" || status=$?
    # A benchmark whose program crashed under it fails, whatever it printed.
    live || { echo "e2e: the program ended during $bench" >&2; status=1; }
  done
  # The program this shell started must end well when told to (a bench that
  # restarted it told it so already); a restarted one can only be seen alive.
  if [ "$(cat "$tmp/program.pid")" = "$pid" ]; then
    stop_started "$pid" "the program" || status=1
  else
    wait "$pid" || { echo "e2e: the first program ended with exit status $?" >&2; status=1; }
  fi
  pid=
else
  # Files named after "test" run alone (one screen while working on it).
  [ $# -gt 0 ] || set -- tests/
  node --test --test-concurrency=1 "$@" || status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "--- program output ---" >&2
  tail -n 50 "$tmp/program.out" >&2 || true
fi
exit "$status"
