#!/usr/bin/env bash
# CPU of two builds' `--ocr` and of the single-threaded tesseract command line
# on one image.
#
#   bench/ocr_cpu_vs_cli.sh OLD-vesk-capture NEW-vesk-capture IMAGE [runs, default 5]
#     CPU seconds (user + system), runs interleaved so that a loaded machine
#     weighs on all three alike.
#   bench/ocr_cpu_vs_cli.sh --instructions OLD NEW IMAGE
#     Instructions executed, counted by valgrind's callgrind once each: slow
#     (about a minute) but the same on a busy shared machine as on a quiet one.
# Packages: tesseract-ocr tesseract-ocr-eng time (valgrind for --instructions).
set -euo pipefail
# One thread for all three (vesk-capture limits itself in any case).
export OMP_THREAD_LIMIT=1
count=time
if [ "${1:-}" = --instructions ]; then
  count=instructions
  shift
fi
old="$1" new="$2" img="$3" runs="${4:-5}"
[ "$count" = instructions ] && runs=1
work="$(mktemp -d /tmp/vesk-cpu-XXXXXX)"
trap 'rm -rf "$work"' EXIT
declare -A total=([old]=0 [new]=0 [cli]=0)
for _ in $(seq "$runs"); do
  for name in old new cli; do
    case "$name" in
      old) cmd=("$old" --ocr "$img") ;;
      new) cmd=("$new" --ocr "$img") ;;
      cli) cmd=(tesseract "$img" stdout) ;;
    esac
    if [ "$count" = instructions ]; then
      valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "${cmd[@]}" >/dev/null 2>"$work/$name.log"
      total[$name]=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$name.log")
    else
      /usr/bin/time -o "$work/time" -f '%U %S' "${cmd[@]}" >/dev/null 2>/dev/null
      total[$name]=$(awk -v a="${total[$name]}" '{ print a + $1 + $2 }' "$work/time")
    fi
  done
done
if [ "$count" = instructions ]; then
  awk -v o="${total[old]}" -v n="${total[new]}" -v c="${total[cli]}" -v img="$(basename "$img")" \
    'BEGIN { printf "%s: instructions old %.1f M, new %.1f M, tesseract (1 thread) %.1f M; old/cli %.3f, new/cli %.3f\n", img, o / 1e6, n / 1e6, c / 1e6, o / c, n / c }'
else
  awk -v o="${total[old]}" -v n="${total[new]}" -v c="${total[cli]}" -v img="$(basename "$img")" \
    'BEGIN { printf "%s: old %.2f s, new %.2f s, tesseract (1 thread) %.2f s; old/cli %.2f, new/cli %.2f\n", img, o, n, c, o / c, n / c }'
fi
