#!/usr/bin/env bash
# The installer's --update as a whole process, and its engine alone, against
# xz -d of the same stream into a file, synced.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/setup_unpack_bench build/setup/corvanta_setup
