#!/usr/bin/env bash
# The cloud manifest of 20,000 sounds merged into the listing, against
# python3's json.load of the same rows; and what a 304 renewal rewrites.
# Then the same listing as the sound screen waits for it: get_sfx_files
# through a headless program's page server (its mirror holding the fresh
# manifest), reply and all, against the least such a call costs: the same
# reply's bytes served by the same server as a file (GET /__asset/, a request
# and a transfer of every byte the page receives), plus python3's json.load
# of the rows (timed in the interpreter) for reading the manifest.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build/bench/cloud_manifest_bench

library_program
mirror=$work/profile/.local/share/Corvanta/Lumbrook/Studio/cloud/sfx
mkdir -p "$mirror"
python3 - "$mirror/manifest.txt" "$work/rows.json" <<'PY'
import json, sys
# The rows of bench/cloud_manifest_bench.cpp.
rows = []
for i in range(20000):
    n = str(i)
    rows.append([f"snd_{n}.wav", n, f"Звук номер {n}", f"Папка {i % 40}", repr(0.5 + i % 90 / 10.0),
                 "", "", "", f"Sound number {n}", f"Описание звука {n} для монтажа",
                 "12,40,80,120,90,60,30,10,5,2,1,0", "" if i % 3 else f"freesound:{n}"])
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write("OK\nBASE\thttps://cdn.example/sfx/\n")
    f.writelines("\t".join(r) + "\n" for r in rows)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    json.dump(rows, f, ensure_ascii=False)
PY
args='{"aiEnabled":true,"section":"sfx"}'
# Fresh for the program (no request to the service): touched before each round.
list() { program_call get_sfx_files "$args" "$work/list"; }
load_ms() {
  python3 -c 'import json,sys,time; t=time.perf_counter(); json.load(open(sys.argv[1], encoding="utf-8")); print("%.1f" % ((time.perf_counter()-t)*1000))' "$work/rows.json"
}
# The reply's own bytes under a name the asset scope serves; the secret goes
# in on stdin, not the command line.
same=$work/reply.wav
same_url=http://127.0.0.1:$prog_port/__asset/$(python3 -c \
  'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$same")
same_bytes() {
  curl -sS --fail -m 600 -o "$work/same" -H @- "$same_url" <<<"X-CV-Secret: $prog_secret"
}
touch "$mirror/manifest.txt"
list
cp "$work/list" "$same"
same_bytes
cmp -s "$work/list" "$work/same" || { echo "the server did not serve the reply's bytes" >&2; exit 1; }
a=() b=()
for _ in $(seq 1 "$(bench_rounds 7)"); do
  touch "$mirror/manifest.txt"
  a+=("$(time_ms list)") || exit 1
  call=$(time_ms same_bytes) || exit 1
  b+=("$(awk -v c="$call" -v l="$(load_ms)" 'BEGIN {printf "%.1f", c + l}')")
done
rows=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["value"]))' "$work/list")
[ "$rows" = 20000 ] || { echo "the listing has $rows rows, not 20000" >&2; exit 1; }
echo "cloud_manifest_listing_20k_page: reply $(stat -c %s "$work/list") bytes, program ${a[*]} ms, floor ${b[*]} ms" >&2
awk -v v="$(median "${a[@]}")" -v f="$(median "${b[@]}")" \
  'BEGIN {printf "BENCH cloud_manifest_listing_20k_page %.1f ms %.1f %.2f <=1.2 the same reply bytes served by the page server plus python3 json.load of the same rows (get_sfx_files through the page server)\n", v, f, v / f}'
