#!/usr/bin/python3
"""A small GTK 3 window with known accessible content, for the AT-SPI tests.

Usage: gtk_app.py TITLE [--focus password|entry|text] [--paragraphs N] [--private]

The window holds a menu bar, a heading label, a multi-line text view, an entry,
a password entry, a button and N extra labels. --private adds a toolbar label
"Private browsing" the way a browser marks a private window.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    args = sys.argv[1:]
    title = args[0] if args else "Vesk Test"
    focus = None
    paragraphs = 0
    private = False
    i = 1
    while i < len(args):
        if args[i] == "--focus":
            focus = args[i + 1]
            i += 1
        elif args[i] == "--paragraphs":
            paragraphs = int(args[i + 1])
            i += 1
        elif args[i] == "--private":
            private = True
        i += 1

    win = Gtk.Window(title=title)
    win.set_default_size(640, 480)
    win.connect("destroy", Gtk.main_quit)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)

    bar = Gtk.MenuBar()
    file_item = Gtk.MenuItem(label="File")
    menu = Gtk.Menu()
    menu.append(Gtk.MenuItem(label="Quit"))
    file_item.set_submenu(menu)
    bar.append(file_item)
    box.pack_start(bar, False, False, 0)

    if private:
        box.pack_start(Gtk.Label(label="Private browsing"), False, False, 0)

    box.pack_start(Gtk.Label(label="Quarterly planning notes"), False, False, 0)

    view = Gtk.TextView()
    view.get_buffer().set_text("First line of the notes\nSecond line with caf\u00e9 and \u65e5\u672c\nThird line")
    box.pack_start(view, False, False, 0)

    entry = Gtk.Entry()
    entry.set_text("alice@example.com")
    box.pack_start(entry, False, False, 0)

    password = Gtk.Entry()
    password.set_visibility(False)
    password.set_text("hunter2secret")
    box.pack_start(password, False, False, 0)

    button = Gtk.Button(label="Send report")
    box.pack_start(button, False, False, 0)

    if paragraphs:
        inner = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        for n in range(paragraphs):
            inner.pack_start(Gtk.Label(label="Paragraph %d of the long list" % n), False, False, 0)
        scroll = Gtk.ScrolledWindow()
        scroll.set_min_content_height(200)
        scroll.add(inner)
        box.pack_start(scroll, True, True, 0)

    win.add(box)
    win.show_all()

    targets = {"password": password, "entry": entry, "text": view, "button": button}
    if focus in targets:
        widget = targets[focus]
        GLib.idle_add(lambda: (win.present(), widget.grab_focus(), False)[-1])
    Gtk.main()


if __name__ == "__main__":
    main()
