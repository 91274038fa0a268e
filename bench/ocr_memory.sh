#!/usr/bin/env bash
# Resident memory of the tool around text recognition: an xterm (no
# accessibility text, so it is recognised) in front for 20 s, then a GTK text
# window (read through accessibility alone) for `idle` seconds, with the tool's
# VmRSS every 30 s; then a second run in front of a window with plenty of accessible text.
#
#   bench/ocr_memory.sh [path/to/vesk-capture] [idle seconds, default 300]
#   VESK_BENCH_TERMINAL=240x69 bench/ocr_memory.sh   # a 1440x900 terminal window
#
# Packages: xvfb openbox dbus xdotool xterm python3-gi gir1.2-gtk-3.0 at-spi2-core.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/vesk-capture}")"
idle="${2:-300}"
if [ -z "${VESK_BENCH_SESSION:-}" ]; then
  exec env VESK_BENCH_SESSION=1 dbus-run-session -- "$0" "$bin" "$idle"
fi
# shellcheck source=bench/desktop_session.sh
source "$here/desktop_session.sh"

xterm -geometry "${VESK_BENCH_TERMINAL:-120x40}" -title "shell - xterm" -e sh -c 'ls -l /usr/bin | head -n 30; exec sleep 100000' >/dev/null 2>&1 &
bench_window $! "shell - xterm"
terminal="$window"
/usr/bin/python3 "$bench_runtime/gtk_text.py" notes "Notes - Garden plans" \
  $'Garden plans\n\n- Plant tomatoes along the south fence\n- Water the roses every second evening\n- Order compost before the weekend\n- Ask the neighbours about the old apple tree' >/dev/null 2>&1 &
bench_window $!
notes="$window"
sleep 2

xdotool windowactivate --sync "$terminal" >/dev/null 2>&1
mkfifo "$bench_runtime/stdin-a" "$bench_runtime/stdin-b"
"$bin" <"$bench_runtime/stdin-a" >/dev/null 2>&1 &
tool=$!
bench_pids+=("$tool")
exec 4>"$bench_runtime/stdin-a"
sleep 20
echo "after 20 s with the terminal in front: $(bench_rss "$tool") MB"
xdotool windowactivate --sync "$notes" >/dev/null 2>&1
for ((t = 30; t <= idle; t += 30)); do
  sleep 30
  echo "${t} s after the last recognition: $(bench_rss "$tool") MB"
done
exec 4>&-
wait "$tool" || true

# A window with plenty of accessible text: nothing in this run is recognised
# (the stats line's "ocr" count says so).
/usr/bin/python3 "$bench_runtime/gtk_text.py" article "Article - Roses" \
  "$(for i in $(seq 12); do echo "Line $i: water the roses along the south fence every second evening"; done)" >/dev/null 2>&1 &
bench_window $!
xdotool windowactivate --sync "$window" >/dev/null 2>&1
sleep 2
"$bin" <"$bench_runtime/stdin-b" >"$bench_runtime/out-b" 2>/dev/null &
tool=$!
bench_pids+=("$tool")
exec 4>"$bench_runtime/stdin-b"
sleep 30
echo "a run that never recognises, after 30 s: $(bench_rss "$tool") MB"
exec 4>&-
wait "$tool" || true
grep -o '"ocr":[0-9]*' "$bench_runtime/out-b" | sed 's/^/  recognitions in that run: /' || true
