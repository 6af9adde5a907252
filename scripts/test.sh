#!/usr/bin/env bash
# Builds everything and runs every suite: C++ unit and integration tests
# (CTest), page tests (Vitest) and the browser tests (Playwright).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/format.sh --check
bash scripts/build.sh
jobs=${CV_JOBS:-$(nproc)}
ctest --test-dir build --output-on-failure -j"$jobs"
(cd frontend && npm test)
# Browser tests against the real program (once the program is part of the build),
# with the fake web service as its service base.
if [ -x build/app/corvanta_studio ]; then
  bash testing/fake_service/e2e.sh
else
  echo "e2e: skipped, build/app/corvanta_studio is not built"
fi
