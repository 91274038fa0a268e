#!/usr/bin/env bash
# Small UI text and the cost of reading a dense window.
#
#   bench/small_text.sh [path/to/vesk-capture] [runs, default 5]
#   VESK_SMALL_TEXT_LINES=bench/small_text_hard_lines.txt bench/small_text.sh ...
#
# 1. Draws the 30 lines of bench/small_text_lines.txt (or of the file in
#    VESK_SMALL_TEXT_LINES: the hard set holds the kinds of string the model
#    misreads most, for checking a change on lines it was not chosen on) with six renderers
#    (bench/render_ui_text.py: GTK's Pango/cairo hinted, unhinted and light on
#    dark, headless Chromium, PIL/FreeType, ImageMagick as 16-bit grey) at 9 to
#    14 pixels and counts the lines that `vesk-capture --ocr` reads exactly.
# 2. CPU seconds (user + system) of `vesk-capture --ocr` on
#    tests/fixtures/images/window-1440x900.png against
#    `OMP_THREAD_LIMIT=1 tesseract IMG stdout`, summed over the runs.
# Packages: python3-pil python3-gi-cairo gir1.2-pango-1.0 imagemagick chromium
# fonts-dejavu-core tesseract-ocr tesseract-ocr-eng time.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/vesk-capture}")"
runs="${2:-5}"
lines="$(realpath "${VESK_SMALL_TEXT_LINES:-$here/small_text_lines.txt}")"
work="$(mktemp -d /tmp/vesk-small-XXXXXX)"
trap 'rm -rf "$work"' EXIT

exact() {  # expected-lines-file, then the recognised lines on stdin
  /usr/bin/python3 -c '
import sys
expected = [l.rstrip("\n") for l in open(sys.argv[1]) if l.strip()]
got = {l.strip() for l in sys.stdin.read().splitlines()}
print(sum(1 for l in expected if l in got))' "$1"
}

echo "== exact lines of 30 read by vesk-capture --ocr"
/usr/bin/python3 "$here/render_ui_text.py" "$lines" "$work"
sizes=(9 10 11 12 13 14)
printf '%-16s' renderer
for px in "${sizes[@]}"; do printf '%6s' "${px}px"; done
echo
for renderer in pango-hinted pango-unhinted pango-dark chromium pil imagemagick; do
  printf '%-16s' "$renderer"
  for px in "${sizes[@]}"; do
    n=$("$bin" --ocr "$work/$renderer-${px}px.png" | /usr/bin/python3 -c 'import json,sys; print("\n".join(json.load(sys.stdin)["lines"]))' | exact "$lines")
    printf '%6s' "$n"
  done
  echo
done

cpu() {  # CPU seconds of a command, summed over $runs runs
  local total=0 t
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/time" -f '%U %S' "$@" >/dev/null 2>/dev/null
    t=$(awk '{ print $1 + $2 }' "$work/time")
    total=$(awk -v a="$total" -v b="$t" 'BEGIN { print a + b }')
  done
  echo "$total"
}
img="$here/../tests/fixtures/images/window-1440x900.png"
echo "== CPU on $(basename "$img"), $runs runs"
ours=$(cpu "$bin" --ocr "$img")
cli=$(cpu env OMP_THREAD_LIMIT=1 tesseract "$img" stdout)
awk -v o="$ours" -v c="$cli" 'BEGIN { printf "vesk-capture --ocr %.2f s, tesseract (1 thread) %.2f s, ratio %.2f\n", o, c, o / c }'
