#!/usr/bin/env bash
# The system font list against fc-list, and its second call from memory.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/system_fonts_bench
