#!/usr/bin/env bash
# Terminal text: how many of the lines of `ls -l /usr/bin | head -n 15` the
# tool gets right from
#   1. an xterm (no accessibility text: recognised from its pixels),
#   2. a VTE terminal (the widget of GNOME Terminal and its kin) through its
#      accessibility text,
#   3. the same VTE terminal's pixels given to `vesk-capture --ocr` (which knows
#      nothing of the window, so reads it as any picture),
#   4. a VTE terminal without accessibility, named as GNOME Terminal is, whose
#      pixels the tool recognises as a terminal's,
#   5. tmux in an xterm (DejaVu Sans Mono, 10 points) with two panes side by
#      side, the listing on the left and six lines of notes on the right: lines
#      of each pane exact, and lines that join text of both panes.
#
#   bench/terminal_text.sh [path/to/vesk-capture]
#
# Packages: xvfb openbox dbus xdotool xterm tmux fonts-dejavu-core python3-gi
# gir1.2-gtk-3.0 gir1.2-vte-2.91 at-spi2-core.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/vesk-capture}")"
if [ -z "${VESK_BENCH_SESSION:-}" ]; then
  exec env VESK_BENCH_SESSION=1 dbus-run-session -- "$0" "$bin"
fi
# shellcheck source=bench/desktop_session.sh
source "$here/desktop_session.sh"

export LC_ALL=C.UTF-8 TZ=UTC
ls -l /usr/bin | sed -n 1,15p >"$bench_runtime/expected.txt"

cat >"$bench_runtime/vte.py" <<'PY'
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import GLib, Gtk, Vte  # noqa: E402

shot = sys.argv[1]
GLib.set_prgname(sys.argv[2] if len(sys.argv) > 2 else "vte-terminal")
win = Gtk.Window(title="shell - vte")
win.set_default_size(900, 460)
term = Vte.Terminal()
term.spawn_async(Vte.PtyFlags.DEFAULT, None, ["/bin/sh", "-c", "ls -l /usr/bin | head -n 15; exec sleep 100000"],
                 None, GLib.SpawnFlags.DEFAULT, None, None, -1, None, None)
win.add(term)
win.connect("destroy", Gtk.main_quit)
win.show_all()


def snapshot():
    # The bench's own window, saved for the --ocr comparison.
    w = term.get_window()
    pb = Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height())
    pb.savev(shot, "png", [], [])
    return False


from gi.repository import Gdk  # noqa: E402

GLib.timeout_add(2500, snapshot)
Gtk.main()
PY

exact() {  # [expected lines file]; recognised lines on stdin
  /usr/bin/python3 -c '
import sys
expected = [" ".join(l.split()) for l in open(sys.argv[1]) if l.strip()]
got = {" ".join(l.split()) for l in sys.stdin.read().splitlines()}
print(f"{sum(1 for l in expected if l in got)}/{len(expected)}")' "${1:-$bench_runtime/expected.txt}"
}

run_tool() {  # window id; prints the first entry's source and its exact lines
  xdotool windowactivate --sync "$1" >/dev/null 2>&1
  sleep 1
  mkfifo "$bench_runtime/in-$1"
  "$bin" <"$bench_runtime/in-$1" >"$bench_runtime/out-$1" 2>/dev/null &
  local tool=$!
  bench_pids+=("$tool")
  exec 4>"$bench_runtime/in-$1"
  sleep 12
  exec 4>&-
  wait "$tool" || true
  /usr/bin/python3 -c '
import json, sys
for line in open(sys.argv[1]):
    m = json.loads(line)
    if m.get("t") == "entry":
        print(m.get("source", ""))
        print(m.get("excerpt", ""), file=open(sys.argv[2], "w"))
        break' "$bench_runtime/out-$1" "$bench_runtime/excerpt-$1"
}

xterm -geometry 100x30 -title "shell - xterm" -e sh -c 'ls -l /usr/bin | head -n 15; exec sleep 100000' >/dev/null 2>&1 &
bench_window $! "shell - xterm"
xterm_window="$window"
/usr/bin/python3 "$bench_runtime/vte.py" "$bench_runtime/vte.png" >/dev/null 2>&1 &
bench_window $!
vte_window="$window"
# The tool names a Python program by its script.
cp "$bench_runtime/vte.py" "$bench_runtime/gnome-terminal"
NO_AT_BRIDGE=1 /usr/bin/python3 "$bench_runtime/gnome-terminal" "$bench_runtime/vte-plain.png" gnome-terminal \
  >/dev/null 2>&1 &
bench_window $!
plain_window="$window"
sleep 3

source_x=$(run_tool "$xterm_window")
echo "xterm, recognised (source ${source_x}): $(exact <"$bench_runtime/excerpt-$xterm_window") lines exact"
source_v=$(run_tool "$vte_window")
echo "VTE terminal, the tool's entry (source ${source_v}): $(exact <"$bench_runtime/excerpt-$vte_window") lines exact"
"$bin" --ocr "$bench_runtime/vte.png" | /usr/bin/python3 -c 'import json,sys; print("\n".join(json.load(sys.stdin)["lines"]))' \
  >"$bench_runtime/vte-ocr.txt"
echo "VTE terminal's pixels, vesk-capture --ocr: $(exact <"$bench_runtime/vte-ocr.txt") lines exact"
source_p=$(run_tool "$plain_window")
echo "VTE terminal without accessibility, recognised (source ${source_p}): $(exact <"$bench_runtime/excerpt-$plain_window") lines exact"

cat >"$bench_runtime/notes.txt" <<'EOF'
Meeting notes for the release
Ship the build on Friday morning
Ask Maria about the invoice total
The server restart is at six
Review the pull request from Tom
Book the room for the design review
EOF
tmux_socket="vesk-bench-$$"
trap 'tmux -L "$tmux_socket" kill-server 2>/dev/null || true; bench_cleanup' EXIT
tmux -L "$tmux_socket" -f /dev/null new-session -d -x 150 -y 30 "ls -l /usr/bin | head -n 15; exec sleep 100000" \; \
  split-window -h "cat $bench_runtime/notes.txt; exec sleep 100000"
xterm -fa "DejaVu Sans Mono" -fs 10 -geometry 150x30 -title "shell - tmux" -e tmux -L "$tmux_socket" attach \
  >/dev/null 2>&1 &
bench_window $! "shell - tmux"
tmux_window="$window"
sleep 2
source_t=$(run_tool "$tmux_window")
joined=$(/usr/bin/python3 -c '
import sys
notes = [l.split()[0] for l in open(sys.argv[1]) if l.strip()]
print(sum(1 for l in open(sys.argv[2]) if " root " in l and any(n in l for n in notes)))' \
  "$bench_runtime/notes.txt" "$bench_runtime/excerpt-$tmux_window")
listing=$(exact <"$bench_runtime/excerpt-$tmux_window")
notes=$(exact "$bench_runtime/notes.txt" <"$bench_runtime/excerpt-$tmux_window")
echo "tmux, two panes in an xterm, recognised (source ${source_t}): listing ${listing} lines exact, notes ${notes}, ${joined} lines joining both panes"
