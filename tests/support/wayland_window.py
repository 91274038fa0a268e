#!/usr/bin/python3
"""A native Wayland GTK 3 window for the headless-compositor tests.

Usage: wayland_window.py TITLE APP_ID [TEXT]

APP_ID becomes the window's Wayland app_id (GTK takes it from the program
name). The window shows TEXT, one label a line; a TEXT that starts with
"@drawn\n" is shown in large black type on white with the accessibility
bridge off, so only the window's picture tells what it says. On stdout it
says "ready" once mapped and "active" / "inactive" whenever the compositor
gives or takes its activated state. Commands on stdin, one a line:
  present   asks the compositor to raise and focus the window
  remap     hides and shows the window again (compositors focus a new window)
  colour C  paints the window's background in the CSS colour C (e.g. #ff0000)
  quadrants C1 C2 C3 C4
            paints the background's top left, top right, bottom left and
            bottom right quarters in those colours
  text T    replaces the lines of such a window (T: lines joined by "|")
  quit      ends the program (as does the end of stdin)
"""
import os
import sys

# A painted window keeps its text to its pixels: no accessibility bridge.
if len(sys.argv) > 3 and sys.argv[3].startswith("@drawn\n"):
    os.environ["NO_AT_BRIDGE"] = "1"

import gi  # noqa: E402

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
    drawn = text.startswith("@drawn\n")
    lines = text.split("\n")[1:] if drawn else text.split("\n")
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    labels = []
    for line in lines:
        labels.append(Gtk.Label(label=line))
        box.pack_start(labels[-1], False, False, 0)
    win.add(box)
    css = Gtk.CssProvider()
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
    if drawn:
        big = Gtk.CssProvider()
        big.load_from_data(b"window { background: white; } label { color: black; font-size: 22px; }")
        Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), big, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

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
        elif word.startswith("quadrants ") and len(word.split()) == 5:
            tl, tr, bl, br = word.split()[1:]
            css.load_from_data(("window { background-color: %s; background-image: linear-gradient(%s, %s), "
                                "linear-gradient(%s, %s), linear-gradient(%s, %s); background-size: 50%% 50%%; "
                                "background-position: left top, right top, left bottom; "
                                "background-repeat: no-repeat; }" % (br, tl, tl, tr, tr, bl, bl)).encode())
        elif word.startswith("text ") and drawn:
            for label, line in zip(labels, word[5:].split("|")):
                label.set_text(line)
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
