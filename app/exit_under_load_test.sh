#!/usr/bin/env bash
# The orderly end under load: a headless program with a sound library and a
# footage library is sent SIGTERM at a random moment of its work (starting,
# scanning, listing, the background preview pass and its engine, a stock
# clip's download from a local server), again and again on one profile. Every end must be exit status 0, leave no panic in the log, and
# leave every JSON store of the settings folder and the data root whole
# (the next start reads them).
#
#   exit_under_load_test.sh <program> <trees folder> [runs]
#
# The trees are made once in <trees folder> (CV_EXIT_SOUNDS, CV_EXIT_FOOTAGE
# small files). CV_EXIT_RUNS overrides the runs, CV_EXIT_MOMENT picks one
# moment for every run.
set -euo pipefail
program=$1
trees=$2
runs=${CV_EXIT_RUNS:-${3:-10}}
here=$(cd "$(dirname "$0")/.." && pwd)
export CV_PROGRAM=$program
cd "$here"
. bench/lib.sh

sounds=${CV_EXIT_SOUNDS:-20000}
footage=${CV_EXIT_FOOTAGE:-10000}
make_tree_once "$trees/sounds" "$sounds" sounds
make_tree_once "$trees/footage" "$footage" footage

profile=$(mktemp -d "${TMPDIR:-/tmp}/cv-exit.XXXXXX")
calls=()
server=
cleanup() {
  for c in "${calls[@]}"; do kill "$c" 2>/dev/null || true; done
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  [ -n "$prog_pid" ] && kill -KILL "$prog_pid" 2>/dev/null || true
  rm -rf "$profile"
}
trap cleanup EXIT
config=$profile/.config/com.dravell.corvantastudio
fail() {
  echo "exit under load, run $run ($moment): $*" >&2
  tail -n 40 "$prog_out" >&2 || true
  exit 1
}

# Every JSON store whole: each *.json of both folders parses (temporaries
# and files kept aside are not stores).
stores_whole() {
  python3 - "$config" "$profile/.local/share" <<'PY'
import json, os, sys
bad = []
for root in sys.argv[1:]:
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith(".json"):
                continue
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    json.loads(f.read().decode("utf-8"))
            except Exception as e:  # noqa: BLE001
                bad.append(f"{path}: {e}")
print("\n".join(bad))
sys.exit(1 if bad else 0)
PY
}

# The stock file host: a clip of 64 MiB on 127.0.0.1.
mkdir -p "$profile/host"
truncate -s 64M "$profile/host/clip.mp4"
python3 - "$profile/host" "$profile/host.port" <<'PY' &
import http.server, os, sys
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
PY
server=$!
for _ in $(seq 1 100); do [ -s "$profile/host.port" ] && break; sleep 0.1; done
host_port=$(cat "$profile/host.port")
export CV_STOCK_FILE_BASE=http://127.0.0.1:$host_port/

sfx_args=$(json_path_args "$trees/sounds" section=sfx)
footage_args=$(json_path_args "$trees/footage")
moments=(started sounds_added footage_scanning listing listed downloading)
for run in $(seq 1 "$runs"); do
  moment=${CV_EXIT_MOMENT:-${moments[$((RANDOM % ${#moments[@]}))]}}
  program_start "$profile" || fail "did not start"
  calls=()
  case $moment in
    started) ;;
    sounds_added)
      program_call add_sfx_path "$sfx_args" "$profile/added" || fail "add_sfx_path" ;;
    footage_scanning)
      program_call add_sfx_path "$sfx_args" "$profile/added" || fail "add_sfx_path"
      program_call footage_add_source "$footage_args" "$profile/added" || fail "footage_add_source" ;;
    downloading)
      program_call footage_add_source "$footage_args" "$profile/added" || fail "footage_add_source"
      program_call footage_stock_dl "{\"id\":\"clip$run\",\"url\":\"http://127.0.0.1:$host_port/clip.mp4\",\"name\":\"clip $run\",\"size\":67108864}" \
        "$profile/dl" 2>/dev/null &
      calls+=($!) ;;
    listing | listed)
      program_call add_sfx_path "$sfx_args" "$profile/added" || fail "add_sfx_path"
      program_call footage_add_source "$footage_args" "$profile/added" || fail "footage_add_source"
      if [ "$moment" = listed ]; then
        program_call get_sfx_files '{"aiEnabled":true,"section":"sfx"}' "$profile/sounds" || fail "get_sfx_files"
        program_call footage_items '{}' "$profile/footage" || fail "footage_items"
      else
        # In flight when the signal comes: their answers may never come.
        program_call get_sfx_files '{"aiEnabled":true,"section":"sfx"}' "$profile/sounds" 2>/dev/null &
        calls+=($!)
        program_call footage_items '{}' "$profile/footage" 2>/dev/null &
        calls+=($!)
      fi ;;
  esac
  # Somewhere within the next moment of that work (the input of the test,
  # not a wait for anything).
  sleep "0.$((RANDOM % 1000))"
  kill -TERM "$prog_pid"
  status=0
  wait "$prog_pid" || status=$?
  prog_pid=
  for c in "${calls[@]}"; do wait "$c" 2>/dev/null || true; done
  [ "$status" = 0 ] || fail "exit status $status"
  ! grep -a -q 'PANIC' "$config/app.log" || fail "a panic in app.log: $(grep -a PANIC "$config/app.log" | tail -n 1)"
  why=$(stores_whole) || fail "a store is not whole: $why"
  # The clips downloaded: not kept for the next run.
  find "$profile" -not -path "$profile/host/*" -name 'clip*' -type f -size +1M -delete
done
echo "exit under load: $runs ends, each exit status 0 with every store whole"
