#!/usr/bin/env bash
# Builds the program (only what it needs: no tests, no benchmarks) and
# starts it (headless when no display is there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh --target corvanta_studio cv_webview_gtk
exec build/app/corvanta_studio "$@"
