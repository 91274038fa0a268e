#!/usr/bin/python3
"""A native Wayland GTK 3 window for the compositor source tests.

Usage: dbus_window.py TITLE APP_ID. The app id becomes the Wayland app_id
(GTK takes it from the program name). SIGUSR1 appends " (renamed)" to the
title. Runs until terminated.
"""
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    title, app_id = sys.argv[1], sys.argv[2]
    GLib.set_prgname(app_id)
    window = Gtk.Window(title=title)
    window.set_default_size(320, 200)
    window.add(Gtk.Label(label="A window of the source tests"))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)

    def rename():
        window.set_title(window.get_title() + " (renamed)")
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, rename)
    Gtk.main()


if __name__ == "__main__":
    main()
