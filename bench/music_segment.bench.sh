#!/usr/bin/env bash
# music_segment (decode, beat analysis, loop search, WAV) on a 4-minute
# 44.1 kHz stereo MP3 against ffmpeg decoding it; two cuts at once against one.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
dir=build/bench/music_segment
mkdir -p "$dir/home"
mp3=$dir/track.mp3
# Beats, a bass line and a chord that changes every bar, 120 BPM.
lavfi_once "$mp3" \
  "aevalsrc='0.5*sin(2*PI*1000*t)*exp(-300*mod(t,0.5))+0.3*sin(2*PI*(110+55*mod(floor(t/2),4))*t)+0.1*sin(2*PI*440*t)':s=44100:d=240" \
  -ac 2 -b:a 192k
# The fragments go to a private exports folder.
export HOME=$PWD/$dir/home APPDATA=$PWD/$dir/home/.config XDG_CONFIG_HOME=$PWD/$dir/home/.config
exec build/bench/music_segment_bench "$mp3"
