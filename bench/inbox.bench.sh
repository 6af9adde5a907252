#!/usr/bin/env bash
# The inbox refresh over 20,000 files in Downloads against find, and an idle
# tick (folder stamps only) against one stat per visited folder.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/inbox_bench build/bench/inbox_home
