#!/usr/bin/env bash
# Walks of 10,000 and 100,000 files with size and time against find and fdfind.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/walk_bench build/bench/walk_tree
