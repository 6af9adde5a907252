#!/usr/bin/env bash
# The sound library's scan of 10,000 audio files: the walk against find,
# duration probing against ffprobe per file, and a second listing that
# probes nothing. Then the listing the sound screen waits for: get_sfx_files
# over 10,000 and 100,000 sounds through a headless program's page server,
# reply and all, against find -printf over the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
build/bench/sfx_scan_bench build/bench/sfx_tree

for count in 10000 "${CV_BENCH_SOUNDS:-100000}"; do
  tree=$PWD/build/bench/list_sounds
  [ "$count" = 10000 ] && tree=${tree}_10k
  make_tree_once "$tree" "$count" sounds
  library_program sounds "$tree"
  listing_vs_find "sfx_list_$((count / 1000))k_vs_find" "$tree" get_sfx_files \
    '{"aiEnabled":true,"section":"sfx"}' get_sfx_files
  # Each size with a program of its own; a program that crashed fails here.
  program_stop
  rm -rf "$work"
done
