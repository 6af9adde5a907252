#!/usr/bin/env bash
# Configures (once) and builds the tree into build/.
# CV_BUILD_TYPE picks the build when build/ is configured: RelWithDebInfo
# (the default: what the installer ships and bench/ times) or Test (-Og, the
# test programs a few sources to a file: what scripts/test.sh gives a fresh
# tree). Given for a build/ of the other type, it reconfigures build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the tree, so work trees share one compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
# Debug info names the build folder; leave it out of the hash for the same reason.
export CCACHE_NOHASHDIR=1
want=${CV_BUILD_TYPE:-}
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${want:-RelWithDebInfo}"
elif [ -n "$want" ]; then
  have=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' build/CMakeCache.txt)
  if [ "${have:-RelWithDebInfo}" != "$want" ]; then
    echo "build: build/ is the ${have:-RelWithDebInfo} build; reconfiguring it as $want" >&2
    cmake -S . -B build -DCMAKE_BUILD_TYPE="$want"
  fi
fi
# CV_JOBS caps the parallel jobs (several work trees building at once).
cmake --build build -j"${CV_JOBS:-$(nproc)}" "$@"
