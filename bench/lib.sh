# What the benchmark scripts share; sourced by bench/*.bench.sh from the
# tree's root (`. bench/lib.sh`).

# under_xvfb <label> <script> [its arguments]: runs the script again inside
# its own Xvfb screen, unless this already is that inner run (--inner).
under_xvfb() {
  local label=$1 script=$2
  shift 2
  [ "${1:-}" = "--inner" ] && return 0
  command -v xvfb-run >/dev/null || { echo "$label: xvfb-run missing (scripts/setup.sh)" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$script" --inner
}

# offline_program: the program's environment with no web service (nothing
# listens on port 9) and no Windows-style folder variables.
offline_program() {
  export CV_API_BASE=http://127.0.0.1:9
  unset APPDATA LOCALAPPDATA PROGRAMDATA WAYLAND_DISPLAY
}

# lavfi_once <file> <lavfi source> [output options]: a test signal made by
# ffmpeg into <file>, kept for the next run.
lavfi_once() {
  local out=$1 source=$2
  shift 2
  [ -s "$out" ] && return 0
  ffmpeg -loglevel error -y -f lavfi -i "$source" "$@" "$out" </dev/null
}

# link_media_once <folder>: ten minutes of 720p picture (v.mp4, about
# 300 MB, a download's 4 Mbit/s kept by grain) and of AAC sound (a.m4a) in
# <folder>, made by looping one encoded minute without encoding again; kept
# for the next run.
link_media_once() {
  local dir=$1
  [ -e "$dir/.done" ] && return 0
  mkdir -p "$dir"
  local ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
  "${ff[@]}" -f lavfi -i testsrc2=size=1280x720:rate=30:duration=60 -vf noise=alls=12:allf=t \
    -c:v libx264 -preset veryfast -b:v 4M -maxrate 4M -bufsize 8M "$dir/v1.mp4"
  "${ff[@]}" -f lavfi -i sine=frequency=440:duration=60 -c:a aac -b:a 128k "$dir/a1.m4a"
  "${ff[@]}" -stream_loop 9 -i "$dir/v1.mp4" -c copy "$dir/v.mp4"
  "${ff[@]}" -stream_loop 9 -i "$dir/a1.m4a" -c copy "$dir/a.m4a"
  rm -f "$dir/v1.mp4" "$dir/a1.m4a"
  touch "$dir/.done"
}
