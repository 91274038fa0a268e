#!/usr/bin/python3
"""A native Wayland GTK 3 window for the headless-compositor tests.

Usage: wayland_window.py TITLE APP_ID [TEXT]

APP_ID becomes the window's Wayland app_id (GTK takes it from the program
name). The window shows TEXT, one label a line. On stdout it
says "ready" once mapped and "active" / "inactive" whenever the compositor
gives or takes its activated state. Commands on stdin, one a line:
  present   asks the compositor to raise and focus the window
  remap     hides and shows the window again (compositors focus a new window)
  colour C  paints the window's background in the CSS colour C (e.g. #ff0000)
  quit      ends the program (as does the end of stdin)
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(word):
    print(word, flush=True)


def main():
    title = sys.argv[1] if len(sys.argv) > 1 else "Vesk Wayland Test"
    app_id = sys.argv[2] if len(sys.argv) > 2 else "org.vesk.WaylandTest"
    text = sys.argv[3] if len(sys.argv) > 3 else "Some text in a test window"
    GLib.set_prgname(app_id)

    win = Gtk.Window(title=title)
    win.set_default_size(480, 320)
    win.connect("destroy", Gtk.main_quit)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    for line in text.split("\n"):
        box.pack_start(Gtk.Label(label=line), False, False, 0)
    win.add(box)
    css = Gtk.CssProvider()
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)

    win.connect("notify::is-active", lambda *_: say("active" if win.is_active() else "inactive"))
    announced = []

    def mapped(*_):
        if not announced:
            announced.append(True)
            say("ready")
        return False

    win.connect("map-event", mapped)

    def command(channel, _condition):
        line = channel.readline()
        if not line:
            Gtk.main_quit()
            return False
        word = line.strip()
        if word == "present":
            win.present()
        elif word == "remap":
            win.hide()
            GLib.timeout_add(100, lambda: (win.show_all(), win.present(), False)[-1])
        elif word.startswith("colour "):
            css.load_from_data(("window { background: %s; }" % word.split()[1]).encode())
        elif word == "quit":
            Gtk.main_quit()
            return False
        return True

    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, command)
    win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
