#!/usr/bin/env bash
# Downloading and verifying a 60 MB installer against curl -o and minisign -V.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/update_download_bench
