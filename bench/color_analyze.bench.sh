#!/usr/bin/env bash
# Analysis of a 1920x1080 still by the colour engine, against the least a
# Python engine pays: one start with numpy and Pillow, the frame decoded and
# one full-frame numpy histogram (goal within 2x), and under 1 s absolute
# (the floor beside it: Python's start with numpy alone takes a good part).
# Rounds alternate; medians are reported.
# Prints: BENCH <name> <value> <unit> <floor> <ratio> <goal> <floor named>
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds=$(bench_rounds 5)
python=/usr/bin/python3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-color-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$python" testing/resolve_mock/still.py make "$tmp/frame.png" 1920 1080 1.12 1.0 0.82
floor_code='import sys, numpy, PIL.Image
a = numpy.asarray(PIL.Image.open(sys.argv[1]).convert("RGB"))
numpy.histogram(a, 256)'
now() { date +%s%N; }
ours=() base=()
for _ in $(seq 1 "$rounds"); do
  t0=$(now)
  "$python" color/engine/cvcolor.py analyze "$tmp/frame.png" --out "$tmp/r.json" >"$tmp/out"
  t1=$(now)
  "$python" -c "$floor_code" "$tmp/frame.png"
  t2=$(now)
  grep -qx OK "$tmp/out" || { echo "bench: the engine failed: $(cat "$tmp/out")" >&2; exit 1; }
  ours+=($(( (t1 - t0) / 1000 ))) base+=($(( (t2 - t1) / 1000 )))
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] / 1000 }'; }
o=$(median "${ours[@]}") b=$(median "${base[@]}")
awk -v o="$o" -v b="$b" 'BEGIN {
  printf "BENCH color_analyze_1080p %.1f ms %.1f %.2f <=2 python3 with numpy and Pillow: decode and one full-frame histogram\n", o, b, o / b
  printf "BENCH color_analyze_1080p_abs %.1f ms %.1f %.2f abs<1000 one second at most; the floor as above\n", o, b, o / b }'
