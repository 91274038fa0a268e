#!/usr/bin/python3
"""An application on the accessibility bus that goes away while it is asked.

Usage: vanishing_app.py READY_FILE TITLE

It shows a GTK window named TITLE (GTK's own bridge kept off the bus), registers
its root object with the registry as a toolkit's bridge does, answers what
libatspi asks every new application (its own bus address, its cached items),
then writes READY_FILE. The moment a client asks for its
toolkit's name it exits without answering, so that its bus name vanishes in
the middle of the call, as an office suite's does when it restarts itself on a
new profile.
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
os.environ["NO_AT_BRIDGE"] = "1"  # the registration below is the only one
from gi.repository import Gio, GLib, Gtk  # noqa: E402

ROOT = "/org/a11y/atspi/accessible/root"
ROLE_APPLICATION = 75

NODE = """
<node>
  <interface name="org.a11y.atspi.Accessible">
    <method name="GetRole"><arg direction="out" type="u"/></method>
    <property name="Name" type="s" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="ChildCount" type="i" access="read"/>
  </interface>
  <interface name="org.a11y.atspi.Application">
    <method name="GetApplicationBusAddress"><arg direction="out" type="s"/></method>
    <property name="ToolkitName" type="s" access="read"/>
  </interface>
  <interface name="org.a11y.atspi.Cache">
    <method name="GetItems"><arg direction="out" type="a((so)(so)(so)iiassusau)"/></method>
  </interface>
</node>
"""


def a11y_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(reply.unpack()[0], flags, None, None)


def on_call(_conn, _sender, _path, _iface, method, _params, invocation):
    if method == "GetRole":
        invocation.return_value(GLib.Variant("(u)", (ROLE_APPLICATION,)))
    elif method == "GetApplicationBusAddress":
        invocation.return_value(GLib.Variant("(s)", ("",)))  # no direct connection
    elif method == "GetItems":
        invocation.return_value(GLib.Variant("(a((so)(so)(so)iiassusau))", ([],)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_get(_conn, _sender, _path, _iface, prop):
    if prop == "ToolkitName":
        os._exit(0)  # gone mid-call, never answering
    if prop == "ChildCount":
        return GLib.Variant("i", 0)
    return GLib.Variant("s", "Vanishing" if prop == "Name" else "")


def main():
    ready, title = sys.argv[1:3]
    win = Gtk.Window(title=title)
    win.set_default_size(400, 300)
    win.show_all()
    bus = a11y_bus()
    info = Gio.DBusNodeInfo.new_for_xml(NODE)
    for iface in info.interfaces:
        path = "/org/a11y/atspi/cache" if iface.name == "org.a11y.atspi.Cache" else ROOT
        bus.register_object(path, iface, on_call, on_get, None)
    bus.call_sync("org.a11y.atspi.Registry", ROOT, "org.a11y.atspi.Socket", "Embed",
                  GLib.Variant("((so))", ((bus.get_unique_name(), ROOT),)), GLib.VariantType.new("((so))"),
                  Gio.DBusCallFlags.NONE, 5000, None)
    with open(ready, "w") as f:
        f.write(bus.get_unique_name())
    Gtk.main()


if __name__ == "__main__":
    main()
