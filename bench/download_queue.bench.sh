#!/usr/bin/env bash
# A 300 MB download through the queue against yt-dlp --load-info-json by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/download_queue_bench
