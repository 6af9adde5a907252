#!/usr/bin/env bash
# Footage previews: basic previews and a scrub sheet of a 10-minute 1080p
# H.264 clip against the same ffmpeg commands by hand; the worker's share
# of time spent choosing jobs in a 100,000-item library.
set -euo pipefail
cd "$(dirname "$0")/.."
clip=build/bench/previews_10min_1080p.mp4
if [ ! -s "$clip" ]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=600 \
    -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p -threads 3 "$clip.tmp.mp4"
  mv "$clip.tmp.mp4" "$clip"
fi
exec build/bench/previews_bench "$clip" build/bench/previews_work
