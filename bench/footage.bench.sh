#!/usr/bin/env bash
# The footage library as the user waits for it, at 10,000 and at 100,000
# files: the first scan (footage_add_source until its state event), the
# rescan of an unchanged tree and the footage_items listing, through a
# headless program's page server, each against find -printf over the same
# tree in the same run (the scan against fdfind too); then a change in a
# watched folder to its event and the idle watcher's CPU.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh

small=$PWD/build/bench/list_footage_10k
large=$PWD/build/bench/list_footage_100k
make_tree_once "$small" 10000 footage
make_tree_once "$large" 100000 footage
library_program
build/bench/footage_bench --program "$prog_port" "$prog_secret" "$small" "$large"
program_stop
build/bench/footage_bench --watch "$large"
