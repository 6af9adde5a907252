#!/usr/bin/env bash
# A text search through the program against the search service stand-in,
# beside a raw write and read on the stand-in's pipe.
set -euo pipefail
cd "$(dirname "$0")/.."
CV_SOURCE_DIR="$(pwd)" exec build/bench/aisearch_search_bench
