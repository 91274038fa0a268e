#!/usr/bin/python3
"""A keyboard on a headless Mutter: a RemoteDesktop session of its own.

Mutter's seat has no keyboard until something provides one, and Wayland has
no common virtual-keyboard protocol there; a RemoteDesktop session is how
remote-desktop servers type. Says "ready" once the session runs; then types
every line read on stdin (ASCII letters, digits and spaces) into the focused
window. The session ends with stdin.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS = "org.gnome.Mutter.RemoteDesktop"


def call(bus, path, iface, method, args=None, reply="()"):
    return bus.call_sync(BUS, path, iface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    path = None
    for _ in range(100):
        try:
            path = call(bus, "/org/gnome/Mutter/RemoteDesktop", BUS, "CreateSession", None, "(o)")[0]
            break
        except GLib.Error:
            GLib.usleep(100000)
    if path is None:
        print("no remote desktop", flush=True)
        return 1
    session = BUS + ".Session"
    call(bus, path, session, "Start")
    # The seat gets its keyboard with the first key; until then Mutter
    # focuses no window. Shift alone types nothing.
    for down in (True, False):
        call(bus, path, session, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (0xFFE1, down)))
    print("ready", flush=True)
    for line in sys.stdin:
        for ch in line.rstrip("\n"):
            keysym = 0x20 if ch == " " else ord(ch)
            for down in (True, False):
                call(bus, path, session, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, down)))
        print("typed", flush=True)
    try:
        call(bus, path, session, "Stop")
    except GLib.Error:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
