#!/usr/bin/env bash
# The cut-out of a 1920x1080 picture, two ways:
#   cutout_1080p          the own engine alone (decode, border model, flood
#                         fill from the edges, morphology, cut and mask
#                         written as PNG) against one ImageMagick fuzz
#                         flood-fill of the same picture written as PNG
#                         (goal within 3x);
#   cutout_learned_1080p  what the user waits for with the learned model in
#                         place: the cutout_run command through the page
#                         server of a headless program (the engine hands the
#                         picture to onnx/cutout_mask.mjs on onnxruntime-node)
#                         against the bare model run: a bare onnxruntime-node
#                         script (bench/cutout_bare.mjs) over the same
#                         picture's pixels. The model is a small conv net at
#                         the model's 1024x1024 input, made with python3-onnx
#                         (cutout/testdata/models.py, kind conv1024). Each
#                         round cuts a new copy of the picture (the command
#                         keeps a version's cut).
# Rounds alternate; medians are reported.
# Prints: BENCH <name> <value> <unit> <floor> <ratio> <goal> <floor named>
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
rounds=$(bench_rounds 5)
engine=build/cutout/engine/corvanta_cutout_engine
[ -x "$engine" ] || { echo "bench: $engine is not built" >&2; exit 1; }
command -v convert >/dev/null || { echo "bench: ImageMagick's convert is missing" >&2; exit 1; }
command -v node >/dev/null || { echo "bench: node is missing" >&2; exit 1; }
[ -d onnx/node_modules/onnxruntime-node ] || { echo "bench: onnxruntime-node is missing (scripts/setup.sh)" >&2; exit 1; }
# The headless program, its scratch folder $work removed at the end (and
# its exit status checked there).
library_program
tmp=$work/colour
mkdir -p "$tmp"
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
ms_median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] / 1000 }'; }
o=$(ms_median "${ours[@]}") b=$(ms_median "${base[@]}")
awk -v o="$o" -v b="$b" 'BEGIN {
  printf "BENCH cutout_1080p %.1f ms %.1f %.2f <=3 one ImageMagick fuzz flood-fill of the picture to PNG\n", o, b, o / b }'

# --- The learned cut-out through the command.
models=$work/profile/.local/share/Corvanta/Lumbrook/Studio/models
mkdir -p "$models" "$work/pictures"
/usr/bin/python3 cutout/testdata/models.py make "$models/cutout_birefnet.onnx" conv1024
program_call cutout_state '{}' "$work/state"
grep -q '"model":true' "$work/state" || { echo "bench: the program does not see the model: $(cat "$work/state")" >&2; exit 1; }
ffmpeg -nostdin -loglevel error -y -i "$tmp/p.png" -f rawvideo -pix_fmt rgba "$work/p.rgba"
n=0 args=
# A new copy of the picture and the command's arguments, made before the
# clock starts: the user's wait is the command alone.
next_picture() {
  n=$((n + 1))
  cp "$tmp/p.png" "$work/pictures/p$n.png"
  args=$(json_path_args "$work/pictures/p$n.png")
}
learned() { program_call cutout_run "$args" "$work/cut"; }  # the reply in $work/cut
bare() { node bench/cutout_bare.mjs "$work/p.rgba" 1920 1080 "$models/cutout_birefnet.onnx" "$work/bare.mask" >"$work/bare"; }
next_picture && learned && bare  # first runs: the disk cache, not counted
a=() b=()
for _ in $(seq 1 "$rounds"); do
  next_picture
  a+=("$(time_ms learned)")
  b+=("$(time_ms bare)")
done
# The cut is whole: its box (left, top, right, bottom) is the subject's
# rectangle, and the bare run saw a subject too.
/usr/bin/python3 - "$work/cut" "$work/bare" <<'PY'
import json, sys
v = json.load(open(sys.argv[1]))["value"]
box = v["bbox"]
if len(box) != 4 or any(abs(a - b) > 8 for a, b in zip(box, [600, 300, 1300, 800])):
    sys.exit(f"bench: the learned cut's box is {box}, not the subject's")
if not open(sys.argv[2]).read().startswith("OK ") or int(open(sys.argv[2]).read().split()[1]) == 0:
    sys.exit("bench: the bare model run found no subject")
PY
echo "cutout learned: command ${a[*]} ms, bare model run ${b[*]} ms" >&2
awk -v v="$(median "${a[@]}")" -v f="$(median "${b[@]}")" 'BEGIN {
  printf "BENCH cutout_learned_1080p %.1f ms %.1f %.2f <=1.5 a bare onnxruntime-node script running the same model over the same picture (cutout_run through the page server)\n", v, f, v / f }'
