#!/usr/bin/env bash
# What the program holds once the work is done: a headless program loads
# 100,000 sounds and 85,000 footage items, lists both through its page
# server, and 30 s later its resident size is set against the two replies'
# size (the text it had to hold at most).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

sounds=${CV_BENCH_SOUNDS:-100000}
footage=${CV_BENCH_FOOTAGE:-85000}
settle=${CV_BENCH_SETTLE:-30}
sound_tree=$PWD/build/bench/list_sounds
footage_tree=$PWD/build/bench/list_footage
make_tree_once "$sound_tree" "$sounds" sounds
make_tree_once "$footage_tree" "$footage" footage
library_program
start_kb=$(program_rss_kb)
program_call add_sfx_path "$(json_path_args "$sound_tree" section=sfx)" "$work/added"
program_call footage_add_source "$(json_path_args "$footage_tree")" "$work/added"
footage_loaded "$footage"
program_call get_sfx_files '{"aiEnabled":true,"section":"sfx"}' "$work/sounds"
program_call footage_items '{}' "$work/footage"
listed_kb=$(program_rss_kb)
sleep "$settle"
rss_kb=$(program_rss_kb)
hwm_kb=$(program_hwm_kb)
bytes=$(($(stat -c %s "$work/sounds") + $(stat -c %s "$work/footage")))
# Figures of a program that crashed are no figures.
program_stop
echo "memory: start ${start_kb} kB, right after the lists ${listed_kb} kB, ${settle} s later ${rss_kb} kB, high-water ${hwm_kb} kB; replies ${bytes} bytes" >&2
awk -v r="$rss_kb" -v h="$hwm_kb" -v b="$bytes" -v s="$settle" -v n1="$sounds" -v n2="$footage" 'BEGIN {
  mb = b / 1048576
  printf "BENCH memory_after_lists %.1f MB %.1f %.2f <=4 the replies of get_sfx_files (%d sounds) and footage_items (%d items), RSS %d s after\n", r / 1024, mb, r / 1024 / mb, n1, n2, s
  printf "BENCH memory_high_water %.1f MB %.1f %.2f - the same replies, the high-water RSS\n", h / 1024, mb, h / 1024 / mb
}'
