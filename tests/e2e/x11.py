"""One connection to an X display through Debian's python3-xlib (module
Xlib), for the end-to-end tests and the benchmarks: windows by process id
(_NET_WM_PID), their properties, geometry and focus, close requests (the
WM_DELETE_WINDOW client message), a small window of our own that records
its key events, the text of a selection, keys pressed through XTest, and a
cheap look at a few of the screen's pixels.

Windows are named by their X ids (ints) throughout. A window may vanish
between listing and asking: a query about it then answers None (or no
children), and the errors of requests without an answer are dropped.

harness.X11 adds the waits a test wants (harness.World.x11 opens one).
"""

import sys
import time

try:
    import Xlib  # noqa: F401
except ImportError:
    # A python3 of another origin (pyenv, a virtual environment) runs the
    # tests: Debian's package is pure Python, and is taken from where Debian
    # puts it, after everything of that python3's own.
    sys.path.append("/usr/lib/python3/dist-packages")
from Xlib import X, XK, display, error  # noqa: E402
from Xlib.protocol import event as xevent  # noqa: E402

KeyPress, KeyRelease, SelectionNotify = X.KeyPress, X.KeyRelease, X.SelectionNotify


def _id(resource):
    """The id of a window as python-xlib hands it: an object, or a bare int
    for None and PointerRoot."""
    return getattr(resource, "id", resource)


class Connection:
    """One connection to an X display (":N")."""

    def __init__(self, display_name):
        try:
            self.display = display.Display(display_name)
        except (error.DisplayError, OSError) as e:
            raise RuntimeError("cannot open display %s: %s" % (display_name, e))
        self.display.set_error_handler(lambda err, request: None)
        self.root = self.display.screen().root.id
        self.own_windows = []

    def close(self):
        if self.display is not None:
            for w in self.own_windows:
                self._window(w).destroy()
            self.display.close()
            self.display = None

    def _window(self, window):
        return self.display.create_resource_object("window", window)

    def atom(self, name):
        return self.display.intern_atom(name)

    def atom_name(self, atom):
        try:
            return self.display.get_atom_name(atom)
        except error.XError:
            return None

    def children(self, window):
        try:
            return [w.id for w in self._window(window).query_tree().children]
        except error.XError:
            return []

    def property(self, window, name):
        """(type name, format, items) or None. Format 8 gives bytes, 16 and
        32 a list of ints."""
        try:
            prop = self._window(window).get_property(self.atom(name), X.AnyPropertyType, 0, 1 << 20)
        except error.XError:
            return None
        if prop is None:
            return None
        items = bytes(prop.value) if prop.format == 8 else list(prop.value)
        return self.atom_name(prop.property_type), prop.format, items

    def text(self, window, name):
        """A text property (UTF8_STRING or STRING) as str, or None."""
        prop = self.property(window, name)
        if prop is None or prop[1] != 8:
            return None
        return prop[2].decode("utf-8" if prop[0] == "UTF8_STRING" else "latin-1")

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen, border excluded."""
        try:
            size = self._window(window).get_geometry()
            origin = self._window(self.root).translate_coords(window, 0, 0)
        except error.XError:
            return None
        return origin.x, origin.y, size.width, size.height

    def viewable(self, window):
        try:
            return self._window(window).get_attributes().map_state == X.IsViewable
        except error.XError:
            return False

    def pid_of(self, window):
        prop = self.property(window, "_NET_WM_PID")
        return prop[2][0] if prop and prop[2] else None

    def windows_of_pid(self, pid, viewable_only=True):
        """Top-level windows (and, under a reparenting window manager, their
        client windows) whose _NET_WM_PID is pid."""
        found = []
        for top in self.children(self.root):
            for w in [top] + self.children(top):
                if self.pid_of(w) == pid and (not viewable_only or self.viewable(w)):
                    found.append(w)
        return found

    def focus(self):
        return _id(self.display.get_input_focus().focus)

    def focus_is_within(self, window):
        """True when the focus window is `window` or one of its descendants."""
        focus = self.focus()
        pending = [window]
        while pending:
            w = pending.pop()
            if w == focus:
                return True
            pending.extend(self.children(w))
        return False

    def set_focus(self, window):
        self.display.set_input_focus(window, X.RevertToParent, X.CurrentTime)
        self.display.sync()

    def request_close(self, window):
        """What a window manager does on a close click: WM_DELETE_WINDOW."""
        message = xevent.ClientMessage(
            window=window, client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        self._window(window).send_event(message)
        self.display.sync()

    def create_window(self, x, y, width, height, title="other window"):
        """A plain window of our own, mapped (not waited for); it records its
        key presses and releases, focus changes and structure events."""
        w = self._window(self.root).create_window(
            x, y, width, height, 0, X.CopyFromParent, background_pixel=0xFFFFFF, border_pixel=0,
            event_mask=X.KeyPressMask | X.KeyReleaseMask | X.FocusChangeMask
            | X.StructureNotifyMask)
        w.set_wm_name(title)
        w.configure(stack_mode=X.Above)
        w.map()
        self.display.sync()
        self.own_windows.append(w.id)
        return w.id

    def events(self):
        """Every event queued for our own windows, as (type, window, keycode)."""
        result = []
        self.display.sync()
        while self.display.pending_events():
            e = self.display.next_event()
            # The window it was reported on: a structure event names it "event".
            window = _id(getattr(e, "event", None) or getattr(e, "window", None))
            result.append((e.type, window, e.detail if e.type in (KeyPress, KeyRelease) else None))
        return result

    def selection_text(self, selection="CLIPBOARD", timeout=30.0):
        """The text that another client holds in a selection, as str, or None
        when nobody holds it or it does not come as UTF-8 text. Events queued
        meanwhile for our own windows are dropped."""
        requestor = self._window(self.root).create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        try:
            requestor.convert_selection(self.atom(selection), self.atom("UTF8_STRING"),
                                        self.atom("VELLMIR_SELECTION"), X.CurrentTime)
            self.display.flush()
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if not self.display.pending_events():
                    time.sleep(0.02)
                    continue
                e = self.display.next_event()
                if e.type == SelectionNotify and _id(e.requestor) == requestor.id:
                    return self.text(requestor.id, "VELLMIR_SELECTION")
            return None
        finally:
            requestor.destroy()
            self.display.flush()

    def keycode(self, keysym_name):
        return self.display.keysym_to_keycode(XK.string_to_keysym(keysym_name))

    def fake_key(self, keysym_name, down):
        """Presses or releases exactly the one key that carries keysym_name
        (XTest), as xdotool sends keys; done once the server has it.
        xdotool adds keys of its own for some keysyms: for Super_R it
        presses Super_L as well."""
        self.display.xtest_fake_input(KeyPress if down else KeyRelease, self.keycode(keysym_name))
        self.display.sync()

    def colour_share(self, rect, colour, tolerance=8, step=1):
        """Share of the screen's rect (x, y, w, h) within tolerance of colour
        (24-bit TrueColor, 32 bits a pixel, as Xvfb has it), counting every
        step-th pixel of every step-th row. Only those rows are fetched: cheap
        enough to poll."""
        x, y, w, h = rect
        root = self._window(self.root)
        hits = count = 0
        for row in range(0, h, step):
            try:
                line = root.get_image(x, y + row, w, 1, X.ZPixmap, 0xFFFFFFFF).data
            except error.XError:
                return 0.0
            for i in range(0, 4 * w, 4 * step):
                b, g, r = line[i], line[i + 1], line[i + 2]
                hits += (abs(r - colour[0]) <= tolerance and abs(g - colour[1]) <= tolerance
                         and abs(b - colour[2]) <= tolerance)
                count += 1
        return hits / float(count)
