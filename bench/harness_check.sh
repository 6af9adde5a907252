#!/usr/bin/env bash
# The benchmark harness's own check: benchmarks whose program crashed, whose
# reply was an error or that measured nothing must fail, and bench/run.sh
# must show their rows as failed and exit non-zero; a sound one still
# passes. Runs bench/run.sh over benchmarks of its own (CV_BENCH_DIR, no
# build) against a stand-in program; with the program built, also a browser
# benchmark under which the program dies. Run by hand (a few seconds):
#   bash bench/harness_check.sh
# CV_HARNESS_LOG  a file to keep run.sh's log in (else it goes with the rest)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-harness.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/benches"

# The stand-in: a page server on 127.0.0.1 that writes webview.json as the
# program does and answers every call with FAKE_REPLY; FAKE_END says how it
# ends: "term" exits 0 on SIGTERM, "segv_on_term" crashes on it,
# "segv_after_call" crashes after its first answer.
cat >"$tmp/fake_program.py" <<'PY'
import http.server, json, os, signal, sys, threading
end = os.environ.get("FAKE_END", "term")
reply = os.environ.get("FAKE_REPLY", '{"ok":true,"value":1}').encode()
def crash():  # Python leaves SIGSEGV at its default: the process dies of it
    os.kill(os.getpid(), signal.SIGSEGV)
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
        self.wfile.flush()
        if end == "segv_after_call":
            crash()
    def log_message(self, *a):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
signal.signal(signal.SIGTERM, lambda *a: crash() if end == "segv_on_term" else os._exit(0))
folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.dravell.corvantastudio")
os.makedirs(folder, exist_ok=True)
with open(os.path.join(folder, "webview.json.tmp"), "w") as f:
    json.dump({"port": server.server_address[1], "secret": "s", "pid": os.getpid()}, f)
os.rename(os.path.join(folder, "webview.json.tmp"), os.path.join(folder, "webview.json"))
threading.Thread(target=server.serve_forever, daemon=True).start()
while True:
    signal.pause()
PY
printf '#!/bin/sh\nexec /usr/bin/python3 %q\n' "$tmp/fake_program.py" >"$tmp/fake_program"
chmod +x "$tmp/fake_program"

# bench <name> <FAKE_END> <FAKE_REPLY> <body>: a benchmark over the stand-in.
bench() {
  cat >"$tmp/benches/$1.bench.sh" <<SH
set -euo pipefail
. bench/lib.sh
export CV_PROGRAM=$tmp/fake_program FAKE_END=$2 FAKE_REPLY='$3'
library_program
$4
SH
}
# The figure printed, then the program crashes as it is stopped (as the
# memory benchmark once printed "ok" after exit status 139).
bench crash_on_stop segv_on_term '{"ok":true,"value":1}' '
program_call ping "{}" "$work/r"
echo "BENCH fake_crash_on_stop 1.0 ms 1.0 1.00 <=2 a floor"
program_stop'
# The reply is an error, and dropped: it is read all the same.
bench error_reply term '{"ok":false,"error":"boom"}' '
program_call ping "{}"
echo "BENCH fake_error_reply 1.0 ms 1.0 1.00 <=2 a floor"'
# The program dies under the benchmark: its size is no figure.
bench died_before_size segv_after_call '{"ok":true,"value":1}' '
program_call ping "{}" "$work/r"
for _ in $(seq 1 600); do
  state=$(sed "s/.*) //" "/proc/$prog_pid/stat" 2>/dev/null | cut -d" " -f1) || true
  [ -n "$state" ] && [ "$state" != Z ] || break
  sleep 0.05
done
kb=$(program_rss_kb)
echo "BENCH fake_died_before_size ${kb:-0} kB 1.0 1.00 <=2 a floor"'
# A crash of its own after its figure.
cat >"$tmp/benches/self_crash.bench.sh" <<'SH'
echo "BENCH fake_self_crash 1.0 ms 1.0 1.00 <=2 a floor"
kill -SEGV $$
SH
# Nothing measured, yet exit status 0.
echo 'echo "nothing to say"' >"$tmp/benches/no_figure.bench.sh"
# A sound one.
bench sound term '{"ok":true,"value":1}' '
program_call ping "{}"
echo "BENCH fake_sound 1.0 ms 1.0 1.00 <=2 a floor"
program_stop'
# With the program built: a browser benchmark under which it dies.
browser=
if [ -x build/app/corvanta_studio ] && [ -d testing/e2e/node_modules/playwright-core ]; then
  browser=1
  cat >"$tmp/benches/program_dies.bench.mjs" <<'JS'
import { readFileSync } from 'node:fs';
const pid = Number(readFileSync(process.env.CV_E2E_PIDFILE, 'utf8'));
console.log('BENCH fake_program_dies 1.0 ms 1.0 1.00 <=2 a floor');
process.kill(pid, 'SIGSEGV');
// Until it is gone (a zombie of run.sh's counts as gone here too).
for (let i = 0; i < 6000; i++) {
  let state = '';
  try {
    state = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/.*\) /s, '')[0];
  } catch {}
  if (!state || state === 'Z') break;
  await new Promise((r) => setTimeout(r, 10));
}
JS
fi

status=0
CV_BENCH_DIR=$tmp/benches CV_BENCH_LOG=${CV_HARNESS_LOG:-$tmp/run.log} bash bench/run.sh >"$tmp/table" 2>"$tmp/err" || status=$?
problems=()
[ "$status" -ne 0 ] || problems+=("bench/run.sh exited 0")
for name in fake_crash_on_stop error_reply.bench.sh died_before_size.bench.sh fake_self_crash no_figure.bench.sh \
  ${browser:+fake_program_dies}; do
  line=$(awk -v n="$name" '$1 == n' "$tmp/table")
  [[ "$line" == *FAILED* ]] || problems+=("$name: not shown as failed: ${line:-no row}")
done
line=$(awk '$1 == "fake_sound"' "$tmp/table")
[[ "$line" =~ \ ok\  ]] || problems+=("fake_sound: not met: ${line:-no row}")
if [ ${#problems[@]} -gt 0 ]; then
  printf 'harness check: %s\n' "${problems[@]}" >&2
  echo "--- the table:" >&2
  cat "$tmp/table" >&2
  exit 1
fi
echo "harness check: every failing benchmark failed, the sound one passed${browser:+ (browser benchmark included)}"
