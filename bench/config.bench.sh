#!/usr/bin/env bash
# Config load and save against read + parse and a plain safe write.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/config_bench
