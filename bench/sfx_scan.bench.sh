#!/usr/bin/env bash
# The sound library's scan of 10,000 audio files: the walk against find,
# duration probing against ffprobe per file, and a second listing that
# probes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/sfx_scan_bench build/bench/sfx_tree
