#!/usr/bin/env bash
# A direct link to a real MP4 with picture and sound (about 500 MB) on a
# local host, as the user waits for it: the headless program's linkdl_probe
# and linkdl_start through its page server until the item's event says
# "done", against yt-dlp run by hand on the same address (its own probe
# and download) and, for the download alone, against curl -o; in turns.
# Then the number of times the history file was written during one
# download (download_queue_bench).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
link_media_once build/bench/link_media
clip=build/bench/link_media/av500.mp4
if [ ! -s "$clip" ]; then
  # Seventeen minutes of the ten-minute picture and sound, copied, not encoded.
  ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 1 -i build/bench/link_media/v.mp4 \
    -stream_loop 1 -i build/bench/link_media/a.m4a -map 0:v -map 1:a -c copy -t 1000 \
    "$clip.tmp.mp4"
  mv "$clip.tmp.mp4" "$clip"
fi
clip=$PWD/$clip
host_program=$PWD/build/testing/fake_download_host/fake_download_host

work=$(mktemp -d "${TMPDIR:-/tmp}/cv-queue.XXXXXX")
host_pid= events_pid=
cleanup() {
  local status=$?
  [ -z "$events_pid" ] || kill "$events_pid" 2>/dev/null || true
  program_stop || status=1
  if [ -n "$host_pid" ]; then
    exec {host_in}>&- || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

# The host: serves the clip until its standard input ends.
mkdir -p "$work/root"
ln -s "$clip" "$work/root/big.mp4"
mkfifo "$work/host.in" "$work/host.out"
"$host_program" --root "$work/root" <"$work/host.in" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
exec {host_in}>"$work/host.in" {host_out}<"$work/host.out"
read -r _ host_port <&"$host_out" || { echo "the fake host did not start" >&2; exit 1; }
url=http://127.0.0.1:$host_port/big.mp4

# The program's link tools: Debian's yt-dlp behind launchers of the sizes an
# installed one has; no release host to update from.
profile=$work/profile
linkdl=$profile/.local/share/Corvanta/Lumbrook/Studio/linkdl
mkdir -p "$linkdl/ytdlp/_internal" "$work/out"
launcher() {  # launcher <target> <bytes> <file>
  { printf '#!/bin/sh\nexec %s "$@"\n' "$1"; head -c "$2" /dev/zero | tr '\0' '#'; echo; } >"$3"
  chmod 700 "$3"
}
launcher /usr/bin/yt-dlp 150000 "$linkdl/ytdlp/yt-dlp"
launcher /bin/true 1100000 "$linkdl/deno"
export CV_LINK_RELEASE_BASE=http://127.0.0.1:9
program_start "$profile"
program_call linkdl_set_dir "$(json_path_args "$work/out")" "$work/reply"

# The page's events, read as they come.
mkfifo "$work/events"
curl -sN -H "X-CV-Secret: $prog_secret" \
  "http://127.0.0.1:$prog_port/__ipc/events?window=main" >"$work/events" &
events_pid=$!
exec {events}<"$work/events"

json_text() {  # json_text <file> <key>: the first "<key>":"<text>" of a reply, read by bash
  local text
  text=$(<"$1")
  [[ $text =~ \"$2\":\"([^\"]*)\" ]] || { echo "no $2 in $(head -c 300 "$1")" >&2; return 1; }
  printf '%s' "${BASH_REMATCH[1]}"
}

whole_ms=0 fetch_ms=0
ours() {  # a fresh probe (its cache gone), the queue, the item's "done"
  local t0=$EPOCHREALTIME t1 t2 key id line path=
  program_call linkdl_probe "{\"url\":\"$url\"}" "$work/probe" || return 1
  t1=$EPOCHREALTIME
  key=$(json_text "$work/probe" key) || return 1
  program_call linkdl_start "{\"key\":\"$key\",\"opts\":{}}" "$work/start" || return 1
  id=$(json_text "$work/start" id) || return 1
  while read -r line <&"$events"; do
    case $line in
      "data: {\"id\":\"$id\""*'"state":"done"'*)
        path=$line
        break ;;
      "data: {\"id\":\"$id\""*'"state":"error"'* | "data: {\"id\":\"$id\""*'"state":"canceled"'*)
        echo "the download ended: $line" >&2
        return 1 ;;
    esac
  done
  t2=$EPOCHREALTIME
  [ -n "$path" ] && printf '%s' "${path#data: }" >"$work/done" && path=$(json_text "$work/done" path)
  [ -n "$path" ] && [ "$(stat -c %s "$path")" = "$(stat -L -c %s "$clip")" ] || {
    echo "the download is not the clip: $path" >&2
    return 1
  }
  rm -f "$path" "$linkdl/cache/$key.json"
  whole_ms=$(awk -v a="$t0" -v b="$t2" 'BEGIN {printf "%.1f", (b - a) * 1000}')
  fetch_ms=$(awk -v a="$t1" -v b="$t2" 'BEGIN {printf "%.1f", (b - a) * 1000}')
}
by_hand() {
  rm -rf "$work/by_hand"
  /usr/bin/yt-dlp --ignore-config --no-playlist --cache-dir "$work/ytdlp-cache" -P "$work/by_hand" \
    -o '%(title)s.%(ext)s' --no-progress -q -- "$url"
  [ "$(stat -c %s "$work/by_hand/big.mp4")" = "$(stat -L -c %s "$clip")" ]
  rm -rf "$work/by_hand"
}
curl_o() {
  curl -s -f -o "$work/curl.out" "$url"
  rm -f "$work/curl.out"
}

# One unmeasured round of each (the host's pages, the program's first
# probe), then the rounds in turns, each after the last one's 500 MB are
# on the disk, so none pays for another's write-back.
ours && by_hand && curl_o
whole=() fetch=() hand=() plain=()
for _ in $(seq 1 "$(bench_rounds 3)"); do
  sync
  ours
  whole+=("$whole_ms") fetch+=("$fetch_ms")
  sync
  hand+=("$(time_ms by_hand)")
  sync
  plain+=("$(time_ms curl_o)")
done
echo "download_queue: program ${whole[*]} ms (its download ${fetch[*]}), yt-dlp ${hand[*]} ms, curl ${plain[*]} ms" >&2
report() {  # report <name> <value> <floor> <what>
  awk -v n="$1" -v v="$2" -v f="$3" -v w="$4" \
    'BEGIN {printf "BENCH %s %.1f ms %.1f %.2f <=1.2 %s\n", n, v, f, v / f, w}'
}
report linkdl_direct_probe_download_500m "$(median "${whole[@]}")" "$(median "${hand[@]}")" \
  "yt-dlp by hand on the same address, its probe and download (linkdl_probe + linkdl_start until done through the page server)"
report linkdl_queue_download_500m "$(median "${fetch[@]}")" "$(median "${plain[@]}")" \
  "curl -o of the same address (linkdl_start until done through the page server)"

build/bench/download_queue_bench "$clip"
