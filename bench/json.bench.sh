#!/usr/bin/env bash
# JSON stores of 10,000 and 100,000 keys against nlohmann::json, and replies
# of 100,000 rows against writing their text alone.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/json_bench
