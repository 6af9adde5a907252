#!/usr/bin/env bash
# subs_start of a new file beside 2,000 projects against cat */project.json.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/subs_start_bench build/bench/subs_home
