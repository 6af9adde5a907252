#!/usr/bin/env bash
# Builds the front end into frontend/dist: installs its packages from the
# committed lock file when they are missing or older than it, then runs the
# project's own build.
set -euo pipefail
dir="$1"
cd "$dir"
stamp=node_modules/.setup-stamp
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch "$stamp"
fi
npm run build --silent
