#!/usr/bin/python3
"""A native Wayland GTK 3 window filled with one colour, for the capture tests.

Usage: colour_window.py TITLE APP_ID RRGGBB RRGGBB [WIDTHxHEIGHT]. The window
(320x200 unless given) shows the first colour; SIGUSR1 switches to the other
one. Runs until terminated.
"""
import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    title, app_id = sys.argv[1], sys.argv[2]
    colours = sys.argv[3:5]
    shown = [0]
    GLib.set_prgname(app_id)
    # A style sheet paints the colour: drawing with cairo would need gi-cairo.
    css = Gtk.CssProvider()

    def paint():
        rule = "* { background-color: #%s; background-image: none; }" % colours[shown[0]]
        css.load_from_data(rule.encode())

    paint()
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css,
                                             Gtk.STYLE_PROVIDER_PRIORITY_USER)
    window = Gtk.Window(title=title)
    size = sys.argv[5].split("x") if len(sys.argv) > 5 else ("320", "200")
    window.set_default_size(int(size[0]), int(size[1]))
    window.add(Gtk.Box())
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)

    def switch():
        shown[0] = 1 - shown[0]
        paint()
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, switch)
    Gtk.main()


if __name__ == "__main__":
    main()
