# Sourced by the bench scripts that drive the real tool: a private desktop
# (Xvfb, openbox, the caller's own session bus with its accessibility bus) and
# helpers to open windows on it. Needs: xvfb openbox dbus xdotool python3-gi
# gir1.2-gtk-3.0; the scripts name what else they use.
set -euo pipefail

bench_pids=()
bench_runtime="$(mktemp -d /tmp/vesk-bench-XXXXXX)"
bench_cleanup() {
  for ((i = ${#bench_pids[@]} - 1; i >= 0; i--)); do kill "${bench_pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$bench_runtime"
}
trap bench_cleanup EXIT
trap 'exit 130' INT TERM

export XDG_RUNTIME_DIR="$bench_runtime"
export GTK_THEME=Adwaita
unset AT_SPI_BUS_ADDRESS NO_AT_BRIDGE

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$bench_runtime/display" 2>/dev/null &
bench_pids+=($!)
for _ in $(seq 100); do
  [ -s "$bench_runtime/display" ] && break
  sleep 0.1
done
[ -s "$bench_runtime/display" ] || { echo "bench: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(tr -d '[:space:]' <"$bench_runtime/display")"
export DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
bench_pids+=($!)
sleep 1

cat >"$bench_runtime/gtk_text.py" <<'PY'
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib  # noqa: E402

name, title, body = sys.argv[1:4]
GLib.set_prgname(name)
from gi.repository import Gtk  # noqa: E402
win = Gtk.Window(title=title)
win.set_default_size(760, 460)
win.connect("destroy", Gtk.main_quit)
view = Gtk.TextView()
view.set_editable(False)
view.set_left_margin(16)
view.set_top_margin(12)
view.get_buffer().set_text(body)
win.add(view)
win.show_all()
Gtk.main()
PY

# The window of a process started in the background just now: its X id in
# $window. Found by its title when one is given (xterm names no process).
bench_window() {
  local pid="$1" title="${2:-}"
  bench_pids+=("$pid")
  if [ -n "$title" ]; then
    window="$(timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)"
  else
    window="$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)"
  fi
  [ -n "$window" ] || { echo "bench: window of pid $pid did not appear" >&2; exit 1; }
}

# CPU seconds (user + system) a process has used so far.
bench_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"
}

# Resident memory of a process in MB.
bench_rss() {
  awk '/^VmRSS/ { rss = $2 } /^RssShmem/ { shm = $2 } END { printf "%.1f (shared memory %.1f)\n", rss / 1024, shm / 1024 }' "/proc/$1/status"
}
