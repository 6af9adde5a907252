#!/usr/bin/env bash
# An authenticated page call's p99 with 40 slow peers without the secret
# holding connections open, against its p99 with none. Goal: within 2x.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/slow_peers_bench
