#!/usr/bin/env bash
# Compares the whole `vesk-capture --ocr IMG` process with the Tesseract
# command line reading the same screenshot-like images, in one run.
#
#   bench/ocr_vs_cli.sh [path/to/vesk-capture] [runs]
#
# Uses hyperfine when installed, otherwise a timed loop. "tesseract (1 thread)"
# is the command line with OMP_THREAD_LIMIT=1, the same single-threaded
# recognition vesk-capture runs.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/vesk-capture}"
runs="${2:-5}"
images=("$here/../tests/fixtures/images/window-1440x900.png" "$here/../tests/fixtures/images/window-2880x1800.png")

command -v tesseract >/dev/null || { echo "tesseract not installed" >&2; exit 1; }
[ -x "$bin" ] || { echo "no vesk-capture at $bin" >&2; exit 1; }
if ! "$bin" --ocr "${images[0]}" | grep -q '"ok":true'; then
  echo "$bin --ocr does not recognise images (built without the Tesseract backend?)" >&2
  exit 1
fi

# Mean wall-clock milliseconds of a command over $runs runs, after one warm-up.
mean_ms() {
  "$@" >/dev/null 2>&1
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000000))
}

for img in "${images[@]}"; do
  name="$(basename "$img")"
  echo "== $name"
  if command -v hyperfine >/dev/null; then
    hyperfine --warmup 1 --runs "$runs" --style basic \
      -n vesk-capture "$bin --ocr $img" \
      -n tesseract "tesseract $img stdout" \
      -n "tesseract (1 thread)" "env OMP_THREAD_LIMIT=1 tesseract $img stdout" 2>&1 |
      grep -v '^ *Range\|^$'
  else
    ours=$(mean_ms "$bin" --ocr "$img")
    cli=$(mean_ms tesseract "$img" stdout)
    cli1=$(mean_ms env OMP_THREAD_LIMIT=1 tesseract "$img" stdout)
    echo "vesk-capture --ocr        ${ours} ms"
    echo "tesseract                 ${cli} ms  (ours/cli $(awk "BEGIN{printf \"%.2f\", $ours/$cli}"))"
    echo "tesseract (1 thread)      ${cli1} ms  (ours/cli $(awk "BEGIN{printf \"%.2f\", $ours/$cli1}"))"
  fi
done
