#!/usr/bin/env bash
# Builds the program as a user runs it (corvanta_program: the program, its
# modules and engines; no tests, no benchmarks) and starts it (headless when
# no display is there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh --target corvanta_program
exec build/app/corvanta_studio "$@"
