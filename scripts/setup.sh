#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# Safe to run again: packages already present are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential cmake ninja-build ccache pkg-config git mold
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libcpp-httplib-dev libboost-dev libicu-dev hyperfine fd-find
  libcurl4-openssl-dev libidn2-dev libssl-dev libbrotli-dev brotli libzip-dev zlib1g-dev liblzma-dev libsodium-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libx11-dev libxss-dev libxtst-dev libepoxy-dev
  luajit lua5.1 lua-dkjson lua-posix python3 python3-numpy python3-pil
  xvfb xauth x11-utils imagemagick xdotool dbus-daemon dbus-bin
  chromium curl procps psmisc stress-ng
  libxcb1-dev libxdamage-dev xdg-utils libglib2.0-bin
  clang-format
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg yt-dlp libxml2-dev
  libsqlite3-dev libsecret-1-dev
  libfontconfig-dev libfreetype-dev fontconfig fonts-dejavu-core
  desktop-file-utils xz-utils
  libpocketsphinx-dev pocketsphinx-en-us espeak-ng
  librlottie0-1
  libfftw3-dev
  minisign
  libpng-dev libxfixes-dev
  libvips-dev
  libmp3lame-dev lame
  python3-onnx
)
# The machine may already carry a newer Node.js; take Debian's only when none is there.
command -v npm >/dev/null 2>&1 || PKGS+=(nodejs npm)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end and browser-test packages, from the committed lock files.
for dir in frontend testing/e2e; do
  if [ -f "$dir/package-lock.json" ]; then
    stamp="$dir/node_modules/.setup-stamp"
    if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) && mkdir -p "$dir/node_modules" && touch "$stamp"
    fi
  fi
done

# The ONNX runtime of the program's own model engines (onnx/) and the search
# engine's tokenizer, zip reader and FFT, pinned by its lock file. The
# runtime's install script would fetch GPU parts from outside the registry:
# the CPU runtime for Linux is inside the package itself.
stamp="onnx/node_modules/.setup-stamp"
if [ ! -f "$stamp" ] || [ onnx/package-lock.json -nt "$stamp" ]; then
  (cd onnx && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) && touch "$stamp"
fi
