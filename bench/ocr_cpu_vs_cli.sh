#!/usr/bin/env bash
# CPU seconds (user + system) of two builds' `--ocr` and of the single-threaded
# tesseract command line on one image, runs interleaved so that a loaded
# machine weighs on all three alike.
#
#   bench/ocr_cpu_vs_cli.sh OLD-vesk-capture NEW-vesk-capture IMAGE [runs, default 5]
# Packages: tesseract-ocr tesseract-ocr-eng time.
set -euo pipefail
old="$1" new="$2" img="$3" runs="${4:-5}"
work="$(mktemp -d /tmp/vesk-cpu-XXXXXX)"
trap 'rm -rf "$work"' EXIT
declare -A total=([old]=0 [new]=0 [cli]=0)
for _ in $(seq "$runs"); do
  for name in old new cli; do
    case "$name" in
      old) cmd=("$old" --ocr "$img") ;;
      new) cmd=("$new" --ocr "$img") ;;
      cli) cmd=(env OMP_THREAD_LIMIT=1 tesseract "$img" stdout) ;;
    esac
    /usr/bin/time -o "$work/time" -f '%U %S' "${cmd[@]}" >/dev/null 2>/dev/null
    total[$name]=$(awk -v a="${total[$name]}" '{ print a + $1 + $2 }' "$work/time")
  done
done
awk -v o="${total[old]}" -v n="${total[new]}" -v c="${total[cli]}" -v img="$(basename "$img")" \
  'BEGIN { printf "%s: old %.2f s, new %.2f s, tesseract (1 thread) %.2f s; old/cli %.2f, new/cli %.2f\n", img, o, n, c, o / c, n / c }'
