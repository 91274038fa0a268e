#!/bin/bash
# Runs a command against a private headless sway: one 1920x1080 output, two
# native GTK windows tiled side by side without borders (the left one is the
# rectangle 0,0 960x1080). sway refuses root, so under root the desktop runs
# as the user "vesktest" (made when missing) and the command as the caller.
# Needs: sway python3-gi gir1.2-gtk-3.0.
# Usage: bench/headless_sway.sh build/bench/wayland_screencopy_bench [args...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
as=()
if [ "$(id -u)" = 0 ]; then
  id vesktest >/dev/null 2>&1 || useradd --system --no-create-home vesktest
  as=(runuser -u vesktest --)
fi
runtime="$(mktemp -d /tmp/vesk-sway-XXXXXX)"
[ ${#as[@]} -eq 0 ] || chown vesktest "$runtime"
chmod 700 "$runtime"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cat >"$runtime/sway.conf" <<CONF
xwayland disable
output HEADLESS-1 resolution 1920x1080
default_border none
focus_follows_mouse no
CONF
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 "${as[@]}" sway -c "$runtime/sway.conf" 2>"$runtime/sway.log" &
pids+=($!)
for _ in $(seq 100); do
  display="$(cd "$runtime" && ls wayland-[0-9] 2>/dev/null | head -1 || true)"
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "headless_sway: sway did not start" >&2; cat "$runtime/sway.log" >&2; exit 1; }
# The windows read commands on stdin until it ends: a FIFO held open here never ends.
mkfifo "$runtime/stdin"
exec 3<>"$runtime/stdin"
for name in Left Right; do
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$display" GDK_BACKEND=wayland \
    NO_AT_BRIDGE=1 "${as[@]}" python3 "$here/../tests/support/wayland_window.py" "$name" org.vesk.Bench \
    "Some text in a bench window" <&3 >/dev/null 2>&1 &
  pids+=($!)
done
sleep 2
XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$display" "$@"
