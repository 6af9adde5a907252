#!/usr/bin/env bash
# The link engine the program carries (linkdl/engine/linkmux.py, run as the
# program runs it) joining ten minutes of 720p picture and sound, and
# cutting 30 s out of them, against the same ffmpeg commands typed by hand,
# in alternating rounds: 9 of the join (after one of each unmeasured, which
# reads the 300 MB into the page cache), 3 of the cut (an encode, its input
# already read by the join).
set -euo pipefail
cd "$(dirname "$0")/.."
engine=linkdl/engine/linkmux.py
. bench/lib.sh
media=$PWD/build/bench/link_media
link_media_once "$media"
work=$(mktemp -d "${TMPDIR:-/tmp}/cv-linkengine.XXXXXX")
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
ln -s "$media/v.mp4" "$work/v.mp4"
ln -s "$media/a.m4a" "$work/a.m4a"

ms() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

measure() {  # name rounds warm|cold goal floor-name ours... -- floor...
  local name=$1 rounds=$2 warm=$3 goal=$4 what=$5; shift 5
  local ours=() floor=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done; shift
  floor=("$@")
  # Warm both (a quick run counts on the rounds alone).
  if [ "$warm" = warm ] && [ -z "${CV_BENCH_QUICK:-}" ]; then
    "${ours[@]}" >/dev/null && "${floor[@]}" >/dev/null
  fi
  local a=() b=()
  # Each run starts with no output file and no dirty pages of the other's
  # 300 MB, so neither pays for the other's write-back or deletion.
  for _ in $(seq 1 "$rounds"); do
    rm -f "$work"/out_*; sync
    t0=$(ms); "${ours[@]}" >/dev/null; t1=$(ms)
    rm -f "$work"/out_*; sync
    t2=$(ms); "${floor[@]}" >/dev/null; t3=$(ms)
    a+=($(( (t1 - t0) / 1000 ))); b+=($(( (t3 - t2) / 1000 )))
  done
  local va vb
  va=$(printf '%s\n' "${a[@]}" | median); vb=$(printf '%s\n' "${b[@]}" | median)
  awk -v n="$name" -v a="$va" -v b="$vb" -v g="$goal" -v w="$what" \
    'BEGIN { printf "BENCH %s %.3f ms %.3f %.2f %s %s\n", n, a/1000, b/1000, a/b, g, w }'
}

# The engine runs as the program runs it: Debian's python3 with -S.
python=(/usr/bin/python3 -S)
measure link_engine_join_10min "$(bench_rounds 9)" warm "<=1.2" "ffmpeg -c copy by hand" \
  "${python[@]}" "$engine" "$work/out_join.mp4" "$work/v.mp4" "$work/a.m4a" -- \
  "${ff[@]}" -protocol_whitelist file -i "file:$work/v.mp4" -protocol_whitelist file -i "file:$work/a.m4a" \
  -map 0:v:0 -map 1:a:0 -c:v copy -c:a copy -f mp4 "$work/out_join_ff.mp4"

measure link_engine_cut_30s "$(bench_rounds 3)" cold "<=1.2" "ffmpeg -ss/-t with libx264 by hand" \
  "${python[@]}" "$engine" "$work/out_cut.mp4" "$work/v.mp4" "$work/a.m4a" --from 10 --to 40 -- \
  "${ff[@]}" -ss 10 -i "file:$work/v.mp4" -ss 10 -i "file:$work/a.m4a" -map 0:v:0 -map 1:a:0 -t 30 \
  -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k \
  -f mp4 "$work/out_cut_ff.mp4"
