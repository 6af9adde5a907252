#!/usr/bin/env bash
# The animation engine on a job of 90 page frames (3 s at 30 fps, 512 x 512
# with alpha, crops at 0 0) against the same ffmpeg encode run by hand on
# the same PNG files. Rounds alternate; medians. Goal: within 1.5x.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
root=$PWD
command -v ffmpeg >/dev/null || { echo "anim movie: ffmpeg missing (scripts/setup.sh)" >&2; exit 1; }
rounds=$(bench_rounds 3)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv-animbench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# The job's frames, made once and kept (the engine only reads them).
job=$root/build/bench/anim_frames
if [ ! -e "$job/END" ]; then
  rm -rf "$job" && mkdir -p "$job"
  ffmpeg -v error -f lavfi -i "testsrc2=s=512x512:r=30:d=3,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(hypot(X-256,Y-256),200),255,0)'" \
    -start_number 0 "$job/%05d.png"
  count=$(ls "$job" | wc -l)
  [ "$count" = 90 ] || { echo "anim movie: made $count frames, not 90" >&2; exit 1; }
  for f in "$job"/*.png; do printf '0 0' > "${f%.png}.pos"; done
  printf '90' > "$job/END"
fi

floor_cmd() {
  ffmpeg -v error -y -framerate 30 -start_number 0 -i "$job/%05d.png" -c:v prores_ks -profile:v 4444 \
    -pix_fmt yuva444p10le -f mov "$tmp/hand.mov"
}
engine_cmd() {
  rm -f "$tmp/engine.mov"
  /usr/bin/python3 "$root/emoji/engine/animmov.py" "$job" "$tmp/engine.mov" --fps 30 --size 512x512 --wait \
    | grep -q '^OK '
}
# A run that failed fails the benchmark (errexit does not reach inside the
# command substitution that calls this).
ms() { local s e; s=$(date +%s%N); "$@" || return 1; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
floors=() engines=()
for _ in $(seq "$rounds"); do
  floors+=("$(ms floor_cmd)")
  engines+=("$(ms engine_cmd)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
f=$(median "${floors[@]}")
e=$(median "${engines[@]}")
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$tmp/engine.mov")
[ "$frames" = 90 ] || { echo "anim movie: the engine's movie has $frames frames" >&2; exit 1; }
ratio=$(awk -v a="$e" -v b="$f" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
echo "BENCH anim_movie_90_frames $e ms $f $ratio <=1.5 ffmpeg on the same PNG frames"
