// vesk-capture's GNOME Shell extension (GNOME 45 and later): answers which
// window has the focus. gnome-shell lets no other process ask (its Introspect
// interface is for privileged callers), so this exports the answer on
// gnome-shell's own bus connection, at /io/github/vesk/Capture on
// org.gnome.Shell. The GNOME 43/44 copy in ../gnome-43 differs only in its
// module format.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';

import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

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

export default class VeskCaptureExtension extends Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(FOCUS_XML, new FocusService());
        this._object.export(Gio.DBus.session, '/io/github/vesk/Capture');
    }

    disable() {
        this._object.unexport();
        this._object = null;
    }
}
