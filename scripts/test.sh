#!/usr/bin/env bash
# Builds everything and runs every suite: C++ unit and integration tests
# (CTest), page tests (Vitest) and the browser tests (Playwright).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j"$jobs"
(cd frontend && npm test)
