#!/usr/bin/env bash
# A 300 MB direct link to a real MP4, probed, then downloaded through the
# queue, against curl -o and against yt-dlp --load-info-json by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
link_media_once build/bench/link_media
exec build/bench/download_queue_bench build/bench/link_media/v.mp4
