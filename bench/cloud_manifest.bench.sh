#!/usr/bin/env bash
# The cloud manifest of 20,000 sounds merged into the listing, against
# python3's json.load of the same rows; and what a 304 renewal rewrites.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/cloud_manifest_bench
