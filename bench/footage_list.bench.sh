#!/usr/bin/env bash
# The listing the footage screen waits for: footage_items over 85,000 items
# through a headless program's page server, reply and all, against
# find -printf over the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

count=${CV_BENCH_FOOTAGE:-85000}
tree=$PWD/build/bench/list_footage
make_tree_once "$tree" "$count" footage
library_program footage "$tree" "$count"
listing_vs_find "footage_list_$((count / 1000))k_vs_find" "$tree" footage_items '{}' footage_items
