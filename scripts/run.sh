#!/usr/bin/env bash
# Builds the program and starts it (headless when no display is there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/app/corvanta_studio "$@"
