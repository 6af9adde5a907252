#!/usr/bin/env bash
# A module download against curl -o from the same fake download host.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/download_bench
