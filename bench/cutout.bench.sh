#!/usr/bin/env bash
# The own cut-out engine on a 1920x1080 picture (decode, border model, flood
# fill from the edges, morphology, cut and mask written as PNG) against one
# ImageMagick fuzz flood-fill of the same picture written as PNG (goal
# within 3x). Rounds alternate; medians are reported.
# Prints: BENCH <name> <value> <unit> <floor> <ratio> <goal> <floor named>
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds=$(bench_rounds 5)
engine=build/cutout/engine/corvanta_cutout_engine
[ -x "$engine" ] || { echo "bench: $engine is not built" >&2; exit 1; }
command -v convert >/dev/null || { echo "bench: ImageMagick's convert is missing" >&2; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-cutout-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 cutout/testdata/pictures.py make "$tmp/p.png" 1920 1080 600 300 1300 800
echo model > "$tmp/model"
mkdir -p "$tmp/job"
now() { date +%s%N; }
ours=() base=()
for _ in $(seq 1 "$rounds"); do
  t0=$(now)
  "$engine" "$tmp/p.png" "$tmp/job" --model "$tmp/model" >"$tmp/out"
  t1=$(now)
  convert "$tmp/p.png" -fuzz 10% -fill none -draw "color 0,0 floodfill" "$tmp/im.png"
  t2=$(now)
  grep -q '^OK ' "$tmp/out" || { echo "bench: the engine failed: $(cat "$tmp/out")" >&2; exit 1; }
  ours+=($(( (t1 - t0) / 1000 ))) base+=($(( (t2 - t1) / 1000 )))
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] / 1000 }'; }
o=$(median "${ours[@]}") b=$(median "${base[@]}")
awk -v o="$o" -v b="$b" 'BEGIN {
  printf "BENCH cutout_1080p %.1f ms %.1f %.2f <=3 one ImageMagick fuzz flood-fill of the picture to PNG\n", o, b, o / b }'
