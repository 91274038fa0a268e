#!/usr/bin/python3
"""Presses and releases one key on a headless Mutter through a RemoteDesktop
session of its own: user input as far as Mutter's idle monitor goes.
Exits 0 once the key went through.
"""
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS = "org.gnome.Mutter.RemoteDesktop"
KEY_LEFTSHIFT = 42  # evdev code: types nothing into the focused window


def call(bus, path, iface, method, args=None, reply="()"):
    return bus.call_sync(BUS, path, iface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    path = call(bus, "/org/gnome/Mutter/RemoteDesktop", BUS, "CreateSession", None, "(o)")[0]
    session = BUS + ".Session"
    call(bus, path, session, "Start")
    for pressed in (True, False):
        call(bus, path, session, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (KEY_LEFTSHIFT, pressed)))
    time.sleep(0.2)  # the session ends with this process; let the events land first
    call(bus, path, session, "Stop")


if __name__ == "__main__":
    main()
