#!/usr/bin/env bash
# Cost of the tool on each headless Wayland compositor installed here (sway,
# KWin, Mutter, weston): two native GTK windows take turns in front every 3
# seconds while a virtual keyboard types, for SECONDS. Prints per compositor:
# the time from start to the `hello` line and to the first `entry` (written at
# the first switch, 3 s in), the CPU seconds of the tool itself (utime + stime
# from /proc/PID/stat) over the run and over its first 5 seconds, the CPU per
# tick after those (--interval 1, the default cadence), and the entries written.
# With DRAWN=1 the windows' text is only painted (no accessibility), so the
# tool reads it from their pictures (OCR) wherever it can take them.
#
#   bench/wayland_desktop.sh [build dir, default build] [seconds, default 30] [compositors...]
#   DRAWN=1 bench/wayland_desktop.sh build 30 kwin
#
# KWin composites with OpenGL (llvmpipe here), as Plasma does, and the tool's
# desktop entry is installed for $build/vesk-capture as the package installs
# it, so KWin hands it window pictures (org.kde.KWin.ScreenShot2).
#
# Under root the desktop runs as the user vesktest (made when missing; sway
# refuses root), so the build and source trees must be readable by it. KWin's
# keyboard is the test binary build/tests/wayland_desktop_tests in its
# keyboard mode. Packages: sway wtype kwin-wayland mutter weston dbus
# at-spi2-core python3-gi gir1.2-gtk-3.0.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/.." && pwd)"
build="$(realpath "${1:-$src/build}")"
seconds="${2:-30}"
drawn="${DRAWN:-0}"
shift 2 2>/dev/null || shift $#
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(sway kwin mutter weston)
bin="$build/vesk-capture"
tests_bin="$build/tests/wayland_desktop_tests"
[ -x "$bin" ] || { echo "no $bin (cmake --build build --target vesk-capture)" >&2; exit 1; }

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  id vesktest >/dev/null 2>&1 || useradd -m vesktest
  as_user=(setpriv --reuid="$(id -u vesktest)" --regid="$(id -g vesktest)" --clear-groups --)
fi
now() { date +%s.%N; }
# calc EXPR prints it with three decimals; holds EXPR exits 0 when EXPR is true.
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
holds() { awk "BEGIN { exit !($1) }"; }
# utime + stime of a process, in clock ticks.
cpu_ticks() { cut -d' ' -f14,15 "/proc/$1/stat" 2>/dev/null | awk '{ print $1 + $2 }'; }
clk_tck=$(getconf CLK_TCK)

# Everything of one run, killed at its end.
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "${rt:-}" ] && rm -rf "$rt"
  rt=""
  pids=()
}
trap cleanup EXIT

wait_for() { # seconds command...
  local limit=$1
  shift
  local end=$(($(date +%s) + limit))
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.1
  done
}

bench_one() {
  local kind=$1 exe
  case $kind in
    sway) exe=sway ;; kwin) exe=kwin_wayland ;; mutter) exe=mutter ;; weston) exe=weston ;;
  esac
  if ! command -v "$exe" >/dev/null; then
    printf '%-7s skipped: %s is not installed\n' "$kind" "$exe"
    return
  fi
  rt=$(mktemp -d /tmp/vesk-wlbench-XXXXXX)
  mkdir -p "$rt"/home "$rt"/share/applications "$rt"/config "$rt"/cache
  chmod -R 0700 "$rt"
  [ ${#as_user[@]} -gt 0 ] && chown -R vesktest: "$rt"
  local desktop=$kind
  case $kind in sway) desktop=sway ;; kwin) desktop=KDE ;; mutter) desktop=GNOME ;; esac
  local -a env=(env -i -C "$rt" PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME="$rt/home" LANG=C.UTF-8
    XDG_RUNTIME_DIR="$rt" XDG_DATA_HOME="$rt/share" XDG_CONFIG_HOME="$rt/config" XDG_CACHE_HOME="$rt/cache"
    XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP="$desktop" DBUS_SESSION_BUS_ADDRESS="unix:path=$rt/bus"
    GDK_BACKEND=wayland GTK_THEME=Adwaita GSETTINGS_BACKEND=memory)
  # Both run the command itself as the user (setpriv and env exec in place),
  # so a background one's pid is that of the program.
  run() { "${as_user[@]}" "${env[@]}" "$@"; }
  # bg STDIN STDOUT STDERR COMMAND...: the streams are opened by the child
  # (a fifo would block this shell).
  bg() {
    local i=$1 o=$2 e=$3
    shift 3
    "${as_user[@]}" "${env[@]}" "$@" <"$i" >"$o" 2>"$e" &
    pids+=($!)
  }

  bg /dev/null /dev/null /dev/null dbus-daemon --session --nofork --nopidfile --address="unix:path=$rt/bus"
  wait_for 20 test -S "$rt/bus" || { echo "$kind: no session bus"; cleanup; return; }
  wait_for 30 run dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1

  local -a comp
  case $kind in
    sway)
      printf 'xwayland disable\noutput HEADLESS-1 resolution 1280x800\nfocus_follows_mouse no\n' >"$rt/sway.conf"
      chmod 644 "$rt/sway.conf"
      comp=(env WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$rt/sway.conf") ;;
    kwin)
      local kwin=/usr/bin/kwin_wayland
      if ! run "$kwin" --version >/dev/null 2>&1; then
        cp "$kwin" "$rt/kwin_wayland" && chmod 755 "$rt/kwin_wayland" && kwin="$rt/kwin_wayland"
      fi
      sed "s|@VESK_INSTALLED_BINARY@|$(realpath "$bin")|" "$src/data/kwin/vesk-capture.desktop.in" \
        >"$rt/share/applications/vesk-capture.desktop"
      [ ${#as_user[@]} -gt 0 ] && chown vesktest: "$rt/share/applications/vesk-capture.desktop"
      comp=(env KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "$kwin" --virtual --socket wayland-vesk
        --width 1280 --height 800) ;;
    mutter) comp=(mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display wayland-vesk) ;;
    weston) comp=(weston --backend=headless-backend.so --socket=wayland-vesk --width=1280 --height=800 --idle-time=0) ;;
  esac
  bg /dev/null "$rt/compositor.log" "$rt/compositor.log" "${comp[@]}"
  local display="" swaysock=""
  find_sockets() {
    if [ "$kind" = sway ]; then
      display=$(cd "$rt" && ls -1 | grep -E '^wayland-[0-9]+$' | head -n1)
      swaysock=$(ls -1 "$rt"/sway-ipc.*.sock 2>/dev/null | head -n1)
      [ -n "$display" ] && [ -n "$swaysock" ]
    else
      [ -S "$rt/wayland-vesk" ] && display=wayland-vesk
    fi
  }
  wait_for 60 find_sockets || { echo "$kind: did not come up"; tail -5 "$rt/compositor.log"; cleanup; return; }
  env+=(WAYLAND_DISPLAY="$display")
  [ -n "$swaysock" ] && env+=(SWAYSOCK="$swaysock")

  # The keyboard: fd 7 types a line (not on sway, where wtype runs per line).
  local kbd_fifo="$rt/keyboard.in" kbd_out="$rt/keyboard.out"
  mkfifo "$kbd_fifo"
  [ ${#as_user[@]} -gt 0 ] && chown vesktest "$kbd_fifo"
  case $kind in
    sway) bg /dev/null /dev/null /dev/null wtype -s 600000 x ;;
    kwin) bg "$kbd_fifo" "$kbd_out" /dev/null env VESK_WAYLAND_FAKE_KEYBOARD=1 "$tests_bin" ;;
    mutter) bg "$kbd_fifo" "$kbd_out" /dev/null /usr/bin/python3 "$src/tests/support/mutter_keyboard.py" ;;
  esac
  case $kind in
    kwin | mutter) exec 7>"$kbd_fifo" && wait_for 60 grep -q ready "$kbd_out" ;;
    *) exec 7>/dev/null ;;
  esac
  type_keys() {
    case $kind in
      sway) run wtype "$1" >/dev/null 2>&1 ;;
      kwin | mutter) echo "$1" >&7 ;;
    esac
  }

  # Two windows, each commanded through its own fifo (fd 8 and 9).
  local titles=("Notes - Garden plan" "Inbox - Quarterly report") ids=(org.example.GardenNotes thunderbird)
  local texts=($'Plant tomatoes\nWater the roses\nCut the grass' $'Quarterly report\nSales meeting this month')
  if [ "$drawn" = 1 ]; then
    texts=($'@drawn\nBuild finished with two warnings\nAll tests passed on the server'
      $'@drawn\nDeploying the release candidate\nUpload complete for every mirror')
    # The tool's first look decides its hello; KWin offers pictures once its
    # screenshot effect is loaded.
    screenshots() {
      run dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.kde.KWin.ScreenShot2 2>/dev/null | grep -q true
    }
    [ "$kind" = kwin ] && wait_for 30 screenshots
  fi
  local i
  for i in 0 1; do
    mkfifo "$rt/win$i.in"
    [ ${#as_user[@]} -gt 0 ] && chown vesktest "$rt/win$i.in"
    bg "$rt/win$i.in" "$rt/win$i.out" /dev/null /usr/bin/python3 "$src/tests/support/wayland_window.py" \
      "${titles[$i]}" "${ids[$i]}" "${texts[$i]}"
    eval "exec $((8 + i))>\"\$rt/win\$i.in\""
    wait_for 60 grep -q ready "$rt/win$i.out" || { echo "$kind: window $i never appeared"; cleanup; return; }
  done
  front() {
    case $kind in
      sway) run swaymsg -s "$swaysock" "[title=\"^${titles[$1]}\$\"] focus" >/dev/null 2>&1 ;;
      kwin)
        printf 'const w = "%s";\nconst l = workspace.windowList ? workspace.windowList() : workspace.clientList();\nfor (let i = 0; i < l.length; ++i) if (l[i].caption === w) { if (workspace.windowList) workspace.activeWindow = l[i]; else workspace.activeClient = l[i]; }\n' \
          "${titles[$1]}" >"$rt/activate.js"
        chmod 644 "$rt/activate.js"
        local k=(dbus-send --session --print-reply --dest=org.kde.KWin /Scripting)
        run "${k[@]}" org.kde.kwin.Scripting.unloadScript string:vesk-activate >/dev/null 2>&1
        run "${k[@]}" org.kde.kwin.Scripting.loadScript string:"$rt/activate.js" string:vesk-activate >/dev/null 2>&1
        run "${k[@]}" org.kde.kwin.Scripting.start >/dev/null 2>&1 ;;
      *) echo remap >&$((8 + $1)) ;;
    esac
  }
  front 0
  sleep 1

  local out="$rt/tool.out" tool_in="$rt/tool.in"
  mkfifo "$tool_in"
  local t0 t_hello="" t_entry="" t_steady="" steady0=0
  t0=$(now)
  bg "$tool_in" "$out" "$rt/tool.err" "$bin" --stats-secs 600
  local tool=$!
  exec 6>"$tool_in"
  local limit=$(($(date +%s) + 60))
  until grep -q '"t":"hello"' "$out" 2>/dev/null || [ "$(date +%s)" -ge "$limit" ]; do sleep 0.005; done
  grep -q '"t":"hello"' "$out" && t_hello=$(now)
  local end turn=0 next_switch
  end=$(calc "$t0 + $seconds")
  next_switch=$(calc "$t0 + 3")
  while holds "$(now) < $end"; do
    if [ -z "$t_hello" ] && grep -q '"t":"hello"' "$out" 2>/dev/null; then t_hello=$(now); fi
    if [ -z "$t_entry" ] && grep -q '"t":"entry"' "$out" 2>/dev/null; then t_entry=$(now); fi
    # The steady state is measured from the fifth second on, past the start-up.
    if [ -z "$t_steady" ] && holds "$(now) >= $t0 + 5"; then
      t_steady=$(now)
      steady0=$(cpu_ticks "$tool")
    fi
    if holds "$(now) >= $next_switch"; then
      turn=$((turn + 1))
      front $((turn % 2))
      next_switch=$(calc "$(now) + 3")
    fi
    type_keys ab
    sleep 0.25
  done
  local ticks t_end cpu steady
  ticks=$(cpu_ticks "$tool")
  t_end=$(now)
  exec 6>&-
  wait "$tool" 2>/dev/null
  exec 7>&- 8>&- 9>&-
  cpu=$(calc "$ticks / $clk_tck")
  steady=$(calc "($ticks - $steady0) / $clk_tck")
  local entries hello_ms entry_ms per_tick
  entries=$(grep -c '"t":"entry"' "$out")
  hello_ms=$([ -n "$t_hello" ] && awk "BEGIN { printf \"%d\", ($t_hello - $t0) * 1000 }" || echo "-")
  entry_ms=$([ -n "$t_entry" ] && awk "BEGIN { printf \"%d\", ($t_entry - $t0) * 1000 }" || echo "-")
  # --interval 1: one tick a second.
  per_tick=$(calc "$steady * 1000 / ($t_end - $t_steady)")
  local screen ocr
  screen=$(grep -o '"screen":[a-z]*' "$out" | head -n1 | cut -d: -f2)
  ocr=$(grep -c '"source":"[a-z+]*ocr' "$out")
  printf '%-7s hello %5s ms  first entry %5s ms  cpu %5.2f s in %s s, start-up (first 5 s) %5.2f s, then %5.2f ms/tick (%.2f%% of a core)  entries %s (%s from OCR), screen %s\n' \
    "$kind" "$hello_ms" "$entry_ms" "$cpu" "$seconds" "$(calc "$cpu - $steady")" "$per_tick" \
    "$(calc "$per_tick / 10")" "$entries" "$ocr" "${screen:-?}"
  cleanup
}

for kind in "${kinds[@]}"; do bench_one "$kind"; done
