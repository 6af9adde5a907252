#!/usr/bin/env bash
# Loose files: the folder peek against find, a batch of thumbnail paths
# already queued against its first call, and posters of 12 small clips (6
# with CV_BENCH_QUICK) against one ffmpeg poster command each.
set -euo pipefail
cd "$(dirname "$0")/.."
work=build/bench/loose_files
clips=$work/clips
if [ ! -s "$clips/.done" ]; then
  rm -rf "$clips" && mkdir -p "$clips"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=2 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$clips/source.mp4"
  # 200 files of their own (each its own id), the same small clip.
  for i in $(seq 1 200); do cp "$clips/source.mp4" "$clips/clip $i.mp4"; touch -d "@$((1700000000 + i))" "$clips/clip $i.mp4"; done
  rm "$clips/source.mp4"
  touch "$clips/.done"
fi
exec build/bench/loose_files_bench "$work" "$clips" "$([ -n "${CV_BENCH_QUICK:-}" ] && echo 6 || echo 12)"
