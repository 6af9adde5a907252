#!/usr/bin/env bash
# Configures (once) and builds the tree into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the tree, so work trees share one compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
# Debug info names the build folder; leave it out of the hash for the same reason.
export CCACHE_NOHASHDIR=1
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja
fi
# CV_JOBS caps the parallel jobs (several work trees building at once).
cmake --build build -j"${CV_JOBS:-$(nproc)}" "$@"
