#!/usr/bin/env bash
# A link tool archive, downloaded and checked, against curl -o from the same fake host.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/linkdl_download_bench
