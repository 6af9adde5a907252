#!/usr/bin/env bash
# Installing a 50 MB plug-in archive against unzip -q of the same archive.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/plugin_install_bench
