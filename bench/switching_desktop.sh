#!/usr/bin/env bash
# CPU of the tool on a desktop whose front window changes every 5 seconds
# between an xterm running `watch -n1 date`, a GTK text window and (when
# installed) a Chromium page: CPU seconds of the tool itself from /proc/PID/stat
# over the run, its resident memory at the end, and the entries it wrote.
#
#   bench/switching_desktop.sh [path/to/vesk-capture] [seconds, default 180]
#
# Runs itself inside a private session bus. Packages: xvfb openbox dbus
# xdotool xterm procps python3-gi gir1.2-gtk-3.0 at-spi2-core chromium (optional).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/vesk-capture}")"
seconds="${2:-180}"
if [ -z "${VESK_BENCH_SESSION:-}" ]; then
  exec env VESK_BENCH_SESSION=1 dbus-run-session -- "$0" "$bin" "$seconds"
fi
# shellcheck source=bench/desktop_session.sh
source "$here/desktop_session.sh"

windows=()
xterm -geometry 120x40 -title "clock - watch" -e watch -n1 date >/dev/null 2>&1 &
bench_window $! "clock - watch"
windows+=("$window")
/usr/bin/python3 "$bench_runtime/gtk_text.py" notes "Notes - Garden plans" \
  $'Garden plans\n\n- Plant tomatoes along the south fence\n- Water the roses every second evening\n- Order compost before the weekend\n- Ask the neighbours about the old apple tree' >/dev/null 2>&1 &
bench_window $!
windows+=("$window")
if [ -x /usr/bin/chromium ]; then
  no_sandbox=()
  if [ "$(id -u)" -eq 0 ]; then no_sandbox=(--no-sandbox); fi
  ACCESSIBILITY_ENABLED=1 /usr/bin/chromium --force-renderer-accessibility "${no_sandbox[@]}" --disable-gpu \
    --no-first-run --no-default-browser-check --disable-background-networking --disable-component-update \
    --disable-sync --password-store=basic --user-data-dir="$bench_runtime/chromium" --window-size=1000,700 \
    "file://$here/../tests/platform/atspi/pages/webmail.html" >/dev/null 2>&1 &
  bench_window $!
  windows+=("$window")
fi
sleep 3

mkfifo "$bench_runtime/stdin"
"$bin" <"$bench_runtime/stdin" >"$bench_runtime/out.jsonl" 2>/dev/null &
tool=$!
bench_pids+=("$tool")
exec 4>"$bench_runtime/stdin"

start=$(date +%s.%N)
for ((t = 0, n = 0; t < seconds; t += 5, n++)); do
  xdotool windowactivate --sync "${windows[n % ${#windows[@]}]}" >/dev/null 2>&1 || true
  sleep 5
done
cpu=$(bench_cpu "$tool")
rss=$(bench_rss "$tool")
end=$(date +%s.%N)
exec 4>&-
wait "$tool" || true

entries=$(grep -c '"t":"entry"' "$bench_runtime/out.jsonl" || true)
ocr_runs=$(grep '"t":"stats"' "$bench_runtime/out.jsonl" | tail -n 1 | sed -n 's/.*"ocr":\([0-9]*\).*/\1/p')
awk -v c="$cpu" -v s="$start" -v e="$end" -v r="$rss" -v n="$entries" -v o="$ocr_runs" -v w="${#windows[@]}" 'BEGIN {
  printf "windows %d, wall %.0f s, tool CPU %.2f s = %.2f %% of a core, RSS %.1f MB, entries %d, ocr_runs %s\n",
    w, e - s, c, 100 * c / (e - s), r, n, o }'
# The entries without their times, to compare two runs.
if [ -n "${VESK_BENCH_ENTRIES:-}" ]; then
  grep '"t":"entry"' "$bench_runtime/out.jsonl" >"$VESK_BENCH_ENTRIES" || true
fi
