#!/usr/bin/env bash
# A tool started from a program holding 300 MB, against posix_spawn.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/spawn_bench
