#!/usr/bin/env bash
# A 300 MB direct link to a real MP4 with picture and sound, probed, then
# downloaded through the queue, against curl -o and against yt-dlp
# --load-info-json by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
link_media_once build/bench/link_media
clip=build/bench/link_media/av.mp4
if [ ! -s "$clip" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -i build/bench/link_media/v.mp4 \
    -i build/bench/link_media/a.m4a -map 0:v -map 1:a -c copy "$clip.tmp.mp4"
  mv "$clip.tmp.mp4" "$clip"
fi
exec build/bench/download_queue_bench "$clip"
