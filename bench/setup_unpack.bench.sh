#!/usr/bin/env bash
# The installer's payload unpacking against xz -d on the same stream.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/setup_unpack_bench build/setup/corvanta_setup
