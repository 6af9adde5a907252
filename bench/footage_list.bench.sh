#!/usr/bin/env bash
# The listing the footage screen waits for: footage_items over 85,000 items
# through a headless program's page server, reply and all, against
# find -printf over the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
. bench/program.sh

count=${CV_BENCH_FOOTAGE:-85000}
rounds=${CV_BENCH_ROUNDS:-5}
tree=$PWD/build/bench/list_footage
make_tree_once "$tree" "$count" footage
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-footage-list.XXXXXX")
trap 'program_stop; rm -rf "$tmp"' EXIT
program_start "$tmp/profile"
program_call footage_add_source "$(json_path_args "$tree")" "$tmp/added"
footage_loaded "$count"
list() { program_call footage_items '{}' "$tmp/list"; }
floor() { find "$tree" -printf '%s %T@ %p\n' >"$tmp/find"; }
list && floor  # first runs, not counted
a=() b=()
for _ in $(seq 1 "$rounds"); do
  a+=("$(time_ms list)")
  b+=("$(time_ms floor)")
done
bytes=$(stat -c %s "$tmp/list")
echo "footage listing: ${count} items, reply ${bytes} bytes, program ${a[*]} ms, find ${b[*]} ms" >&2
awk -v v="$(median "${a[@]}")" -v f="$(median "${b[@]}")" -v n="$count" \
  'BEGIN {printf "BENCH footage_list_%dk_vs_find %.1f ms %.1f %.2f <=1.5 find -printf \"%%s %%T@ %%p\" over the same tree (footage_items through the page server)\n", n / 1000, v, f, v / f}'
