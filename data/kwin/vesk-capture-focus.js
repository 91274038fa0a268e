// vesk-capture's KWin script: tells the tool which window is active, with its
// owner's pid, caption, class and frame, every time that changes. KWin gives
// other processes no way to ask this, so the tool loads this script over D-Bus
// and receives the pushes on a name it owns.
//
// Runs on KWin 5 (clientActivated / activeClient) and KWin 6 (windowActivated
// / activeWindow).

const service = "io.github.vesk.Capture.KWin";
const path = "/io/github/vesk/Capture/KWin";
const iface = "io.github.vesk.Capture.KWin";

// KWin 5 gives some strings as byte arrays.
function text(value) {
    if (value === undefined || value === null)
        return "";
    if (value instanceof ArrayBuffer) {
        const bytes = new Uint8Array(value);
        let s = "";
        for (let i = 0; i < bytes.length; ++i)
            s += String.fromCharCode(bytes[i]);
        return s;
    }
    return String(value);
}

function describe(window) {
    if (!window)
        return {};
    const frame = window.frameGeometry;
    const info = {
        pid: window.pid || 0,
        caption: text(window.caption),
        resourceClass: text(window.resourceClass),
        resourceName: text(window.resourceName),
        desktopFileName: text(window.desktopFileName),
        // KWin's own id ("{uuid}"), which its ScreenShot2 interface takes.
        internalId: window.internalId ? String(window.internalId) : "",
        x: frame ? frame.x : 0,
        y: frame ? frame.y : 0,
        width: frame ? frame.width : 0,
        height: frame ? frame.height : 0
    };
    // XWayland windows carry their X window id; native ones have none (0).
    if (typeof window.windowId === "number" && window.windowId > 0)
        info.x11WindowId = window.windowId;
    return info;
}

let watched = null;

function push() {
    callDBus(service, path, iface, "WindowActivated", describe(watched));
}

function watch(window) {
    if (watched) {
        // The window may be half gone already (closed while active).
        try {
            watched.captionChanged.disconnect(push);
            watched.frameGeometryChanged.disconnect(push);
        } catch (e) {
        }
    }
    watched = window || null;
    if (watched) {
        watched.captionChanged.connect(push);
        watched.frameGeometryChanged.connect(push);
    }
    push();
}

if (workspace.windowActivated !== undefined)
    workspace.windowActivated.connect(watch);
else
    workspace.clientActivated.connect(watch);

// A closed window is no longer in front, even before KWin activates another.
(workspace.windowRemoved !== undefined ? workspace.windowRemoved : workspace.clientRemoved).connect(function (window) {
    if (window === watched)
        watch(null);
});

watch(workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);
