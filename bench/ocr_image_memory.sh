#!/bin/sh
# Peak resident memory of `vesk-capture --ocr` over hostile image files (made by
# hostile_images.py) and the ordinary image fixtures.
#   bench/ocr_image_memory.sh [build/vesk-capture]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/vesk-capture}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$here/hostile_images.py" "$dir" >/dev/null
printf '%-32s %9s  %s\n' file "peak KB" answer
for f in "$dir"/* "$here"/../tests/fixtures/images/window-2880x1800.png "$here"/../tests/fixtures/images/wide.png; do
  /usr/bin/time -f '%M' -o "$dir/.rss" "$bin" --ocr "$f" >"$dir/.out" 2>/dev/null || true
  printf '%-32s %9s  %.60s\n' "$(basename "$f")" "$(cat "$dir/.rss" | tail -1)" "$(cat "$dir/.out")"
done
