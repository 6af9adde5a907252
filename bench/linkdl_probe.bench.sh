#!/usr/bin/env bash
# linkdl_probe of a local DASH manifest against yt-dlp by hand; the preview
# proxy's streaming and seeking against curl straight from the host.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/linkdl_probe_bench build/bench/linkdl_dash
