#!/usr/bin/env bash
# Renders the font catalogue's preview pictures into public/assets/fonts_previews/
# (white text on transparent, as the gallery tints them) and prints each
# picture's size for the catalogue's preview_wh. Run by hand when the
# catalogue's families change; the pictures are committed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=public/assets/fonts_previews
mkdir -p "$out"
dv=/usr/share/fonts/truetype/dejavu
manrope=node_modules/@fontsource-variable/manrope/files/manrope-cyrillic-wght-normal.woff2
render() { # id font text
  convert -background none -fill white -font "$2" -pointsize 44 label:"$3" -trim +repage \
    -bordercolor none -border 6 -strip "$out/$1.png"
  echo "$1 $(identify -format '%w %h' "$out/$1.png")"
}
render dejavu-sans "$dv/DejaVuSans.ttf" "Монтаж в ритме · Aa"
render dejavu-sans-condensed "$dv/DejaVuSansCondensed.ttf" "Монтаж в ритме · Aa"
render dejavu-sans-mono "$dv/DejaVuSansMono.ttf" "00:01:24:12 · Тайм-код"
render dejavu-serif "$dv/DejaVuSerif.ttf" "Титры фильма · Aa"
render dejavu-serif-condensed "$dv/DejaVuSerifCondensed.ttf" "Титры фильма · Aa"
render dejavu-math "$dv/DejaVuMathTeXGyre.ttf" "∑ x² + √y = ∞"
render manrope "$manrope" "Монтаж в ритме"
