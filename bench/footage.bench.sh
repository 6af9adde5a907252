#!/usr/bin/env bash
# The footage scan of 100,000 media files against find and fdfind; a change
# in a watched folder to its event, and the idle watcher's CPU.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/footage_bench build/bench/footage_tree
