#!/usr/bin/env bash
# The profile track's MP3 (decode, fade, encode) of a 4-minute 48 kHz
# stereo WAV against `lame -b 128` on the same file; both single-threaded.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
dir=build/bench/people_mp3
mkdir -p "$dir"
wav=$dir/track.wav
# A chord with a beat, so the encoder has real work.
lavfi_once "$wav" \
  "aevalsrc='0.4*sin(2*PI*220*t)+0.2*sin(2*PI*330*t)*exp(-8*mod(t,0.5))|0.4*sin(2*PI*277*t)+0.2*sin(2*PI*440*t):s=48000:d=240" \
  -c:a pcm_s16le
command -v lame >/dev/null || { echo "people_mp3: lame is not installed" >&2; exit 1; }
exec build/bench/people_mp3_bench "$wav" "$dir/lame.mp3"
