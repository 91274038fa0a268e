// vesk-capture's GNOME Shell extension (GNOME 43 and 44): answers which window
// has the focus. gnome-shell lets no other process ask (its Introspect
// interface is for privileged callers), so this exports the answer on
// gnome-shell's own bus connection, at /io/github/vesk/Capture on
// org.gnome.Shell. The GNOME 45+ copy in ../gnome-45 differs only in its
// module format.
'use strict';

const { Gio, GLib, Meta, Shell } = imports.gi;

const FOCUS_XML = `
<node>
  <interface name="io.github.vesk.Capture.Focus">
    <method name="FocusWindow">
      <arg type="a{sv}" direction="out" name="window"/>
    </method>
  </interface>
</node>`;

// The focus window as a{sv}; empty when no window has the focus.
function focusWindow() {
    const window = global.display.focus_window;
    if (!window)
        return {};
    const info = {
        pid: new GLib.Variant('i', window.get_pid()),
        title: new GLib.Variant('s', window.get_title() || ''),
        wm_class: new GLib.Variant('s', window.get_wm_class() || ''),
    };
    const frame = window.get_frame_rect();
    info.x = new GLib.Variant('i', frame.x);
    info.y = new GLib.Variant('i', frame.y);
    info.width = new GLib.Variant('i', frame.width);
    info.height = new GLib.Variant('i', frame.height);
    // The desktop file id without ".desktop", when gnome-shell matched one.
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    const id = app ? app.get_id() : null;
    if (id && id.endsWith('.desktop'))
        info.app_id = new GLib.Variant('s', id.slice(0, -'.desktop'.length));
    // XWayland windows carry their X window id.
    if (window.get_client_type() === Meta.WindowClientType.X11)
        info.x11_window = new GLib.Variant('t', window.get_xwindow());
    return info;
}

class FocusService {
    FocusWindow() {
        return focusWindow();
    }
}

class Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(FOCUS_XML, new FocusService());
        this._object.export(Gio.DBus.session, '/io/github/vesk/Capture');
    }

    disable() {
        this._object.unexport();
        this._object = null;
    }
}

function init() {
    return new Extension();
}
