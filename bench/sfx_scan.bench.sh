#!/usr/bin/env bash
# The sound library's scan of 10,000 audio files: the walk against find,
# duration probing against ffprobe per file, and a second listing that
# probes nothing. Then the listing the sound screen waits for: get_sfx_files
# over 100,000 sounds through a headless program's page server, reply and
# all, against find -printf over the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
. bench/program.sh
build/bench/sfx_scan_bench build/bench/sfx_tree

count=${CV_BENCH_SOUNDS:-100000}
rounds=${CV_BENCH_ROUNDS:-5}
tree=$PWD/build/bench/list_sounds
make_tree_once "$tree" "$count" sounds
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-sfx-list.XXXXXX")
trap 'program_stop; rm -rf "$tmp"' EXIT
program_start "$tmp/profile"
program_call add_sfx_path "$(json_path_args "$tree" section=sfx)" "$tmp/added"
list() { program_call get_sfx_files '{"aiEnabled":true,"section":"sfx"}' "$tmp/list"; }
floor() { find "$tree" -printf '%s %T@ %p\n' >"$tmp/find"; }
list && floor  # first runs (the disk cache, the program's first listing), not counted
a=() b=()
for _ in $(seq 1 "$rounds"); do
  a+=("$(time_ms list)")
  b+=("$(time_ms floor)")
done
bytes=$(stat -c %s "$tmp/list")
echo "sfx listing: ${count} sounds, reply ${bytes} bytes, program ${a[*]} ms, find ${b[*]} ms" >&2
awk -v v="$(median "${a[@]}")" -v f="$(median "${b[@]}")" -v n="$count" \
  'BEGIN {printf "BENCH sfx_list_%dk_vs_find %.1f ms %.1f %.2f <=1.5 find -printf \"%%s %%T@ %%p\" over the same tree (get_sfx_files through the page server)\n", n / 1000, v, f, v / f}'
