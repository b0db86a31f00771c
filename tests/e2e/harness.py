"""End-to-end test harness: a private X server, a local HTTP proxy that serves
a test game page, the program under test, and the X11 helpers to look at it.

Python 3 standard library, and Debian's python3-xlib for the X11 helpers
(x11.py). Everything started here is ended here, by process id. The
program's command line and environment are parameters, so the same pieces
drive the Linux binary and the Windows one under Wine.

Typical use from a unittest.TestCase:

    world = harness.World(self)                  # temp dir, cleaned up after the test
    xvfb = world.xvfb()                          # Xvfb -displayfd, 1920x1080x24
    proxy = world.proxy("games.example")         # serves harness.TEST_PAGE for that host
    env = world.env(display=xvfb.display, proxy=proxy)
    prog = world.start([binary], env)
    x = world.x11(xvfb.display)
    win = x.wait_for_window(prog.pid)
    harness.press_key(xvfb.display, "F1")
    proxy.wait_for_reports(1)
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import x11
from program_facts import CUTOUT, GAME_VIEW

# The stand-in servers and proxy (demo/stand_ins.py) are the demo's own: demo/
# is on the module path of whatever imports the harness, for stand_ins and
# the demo's serve.py.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo"))
import stand_ins  # noqa: E402

DEFAULT_TIMEOUT = 30.0  # seconds; generous, the sanitizer builds are slow

# The test game page. Everything outside the cut-out that the window shows,
# (51, 80) to (992, 670) of the page, is MARGIN_COLOUR; the cut-out itself is
# CUTOUT_COLOUR. toggleSound(arg) reports each call to REPORT_PATH on the same
# host. The page also pulls a few cacheable assets so that the browser's disk
# cache has something in it.
MARGIN_COLOUR = (255, 0, 255)
CUTOUT_COLOUR = (0, 160, 64)
REPORT_PATH = "/__report"
ASSET_PATH = "/__asset/"
DROP_PATH = "/__drop"  # the proxy hangs up without an answer
SILENT_PATH = "/__silent"  # the proxy keeps the connection and never answers
COOKIE_NAME = "vellmir_e2e"

TEST_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Test game</title>
<link rel="stylesheet" href="/__asset/game.css">
<style>
html, body { margin: 0; padding: 0; overflow: hidden; width: %(view_w)dpx; height: %(view_h)dpx;
             background: rgb%(margin)s; font-family: "DejaVu Sans", sans-serif; }
#cutout { position: absolute; left: %(cut_x)dpx; top: %(cut_y)dpx; width: %(cut_w)dpx; height: %(cut_h)dpx;
          background: rgb%(cutout)s; color: white; text-align: center; }
#cutout h1 { margin: 190px 0 10px; font-size: 64px; letter-spacing: 4px; }
#cutout p { margin: 6px; font-size: 22px; }
#sound { font-weight: bold; }
</style>
<script src="/__asset/game.js"></script>
<script>
var calls = 0;
function report(query) {
  var img = new Image();
  img.src = "/__report?" + query + "&r=" + Math.random();
}
function toggleSound(arg) {
  calls += 1;
  var sound = document.getElementById("sound");
  if (sound) sound.textContent = calls %% 2 ? "off" : "on";
  report("call=toggleSound&arg=" + encodeURIComponent(String(arg)) + "&n=" + calls +
         "&cookie=" + encodeURIComponent(document.cookie));
}
window.addEventListener("load", function () { report("call=loaded"); });
document.addEventListener("keydown", function (e) {
  report("call=keydown&key=" + encodeURIComponent(e.key));
});
</script></head>
<body><div id="cutout">
<h1>Test game</h1>
<p>sound <span id="sound">on</span></p>
<p>F1 switches the sound &middot; F2 clears the browser cache</p>
<img src="/__asset/logo.svg" width="1" height="1" alt="">
</div></body>
</html>
""" % {"view_w": GAME_VIEW[2], "view_h": GAME_VIEW[3], "margin": MARGIN_COLOUR,
       "cutout": CUTOUT_COLOUR, "cut_x": CUTOUT[0], "cut_y": CUTOUT[1], "cut_w": CUTOUT[2],
       "cut_h": CUTOUT[3]}

ASSETS = {
    "game.css": ("text/css", "#cutout { outline: none; }\n" + "/* padding */\n" * 400),
    "game.js": ("application/javascript", "var gameLoaded = true;\n" + "// padding\n" * 400),
    "logo.svg": ("image/svg+xml",
                 '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1">'
                 '<rect width="1" height="1" fill="rgb(0,160,64)"/></svg>' + " " * 4000),
}


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    """Calls predicate until it returns something truthy and returns that;
    raises TimeoutError after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


# --------------------------------------------------------------------------
# Processes


class Process:
    """A started process in a session of its own. stop() ends it and anything
    left in its process group (browser helper processes), by id."""

    def __init__(self, argv, env, cwd=None, log_prefix=None, pass_fds=()):
        self.argv = list(argv)
        self.log_prefix = log_prefix
        out = open(log_prefix + ".out", "wb") if log_prefix else subprocess.DEVNULL
        err = open(log_prefix + ".err", "wb") if log_prefix else subprocess.DEVNULL
        try:
            self.popen = subprocess.Popen(self.argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=err, start_new_session=True,
                                          pass_fds=pass_fds)
        finally:
            if log_prefix:
                out.close()
                err.close()
        self.pid = self.popen.pid

    @property
    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """The exit status (negative: killed by that signal)."""
        return self.popen.wait(timeout)

    def output(self):
        """(stdout, stderr) as text, when logged."""
        if not self.log_prefix:
            return "", ""
        result = []
        for suffix in (".out", ".err"):
            try:
                with open(self.log_prefix + suffix, "rb") as f:
                    result.append(f.read().decode("utf-8", "replace"))
            except OSError:
                result.append("")
        return tuple(result)

    def helpers(self, name):
        """The ids of its live helper processes (its process group) whose
        command name is name, as /proc has it (15 characters at most)."""
        found = []
        for pid in _live_members(self.pid):
            try:
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().strip() == name[:15]:
                        found.append(pid)
            except OSError:
                pass
        return found

    def stop(self, grace=5.0):
        if self.popen.poll() is None:
            try:
                self.popen.send_signal(signal.SIGTERM)
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        # The group is ours (start_new_session): end what is left of it, and
        # wait until none of it runs any more (it may still write files).
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            return
        try:
            wait_until(lambda: not _live_members(self.pid), timeout=10, what="the process group")
        except TimeoutError:
            pass


def process_stats():
    """Every process there is, as {pid: the fields of /proc/PID/stat after
    its command name: state, ppid, pgrp, session, ...}."""
    stats = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            # pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses
            stats[int(entry)] = stat[stat.rindex(")") + 2:].split()
        except (OSError, ValueError):  # gone meanwhile
            continue
    return stats


def _live_members(pgid):
    """Processes of a process group that are not yet zombies."""
    return [pid for pid, fields in process_stats().items()
            if int(fields[2]) == pgid and fields[0] != "Z"]


class Xvfb:
    """A private X server: Xvfb -displayfd, one screen of the given size."""

    def __init__(self, workdir, width=1920, height=1080, depth=24):
        read_fd, write_fd = os.pipe()
        try:
            self.process = Process(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                 "%dx%dx%d" % (width, height, depth), "-nolisten", "tcp", "-noreset"],
                env=dict(os.environ), cwd=workdir, log_prefix=os.path.join(workdir, "xvfb"),
                pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.process.stop()
            raise RuntimeError("Xvfb did not start: " + self.process.output()[1])
        self.display = ":" + number.decode().strip()
        self.size = (width, height)

    def stop(self):
        self.process.stop()


# --------------------------------------------------------------------------
# The proxy and its test page


class Request:
    def __init__(self, method, host, path, query, headers, port=None):
        self.method = method
        self.host = host
        self.path = path  # "" for a CONNECT
        self.query = query  # dict of first values
        self.headers = headers  # lower-case names
        self.port = port  # a CONNECT's port, else None
        self.time = time.monotonic()

    @property
    def cookies(self):
        jar = {}
        for part in self.headers.get("cookie", "").split(";"):
            name, sep, value = part.strip().partition("=")
            if sep:
                jar[name] = value
        return jar

    def __repr__(self):
        if self.method == "CONNECT":
            return "<CONNECT %s:%s>" % (self.host, self.port)
        return "<%s http://%s%s>" % (self.method, self.host, self.path)


class GameProxy(stand_ins.Proxy):
    """An HTTP proxy on 127.0.0.1 (on `port`, or an ephemeral one), a
    stand_ins.Proxy: its other `hosts` and CONNECT `tunnels` are as that
    takes them. Requests for `host` are answered here: REPORT_PATH records a
    report, ASSET_PATH serves cacheable assets, DROP_PATH closes the
    connection without an answer, SILENT_PATH keeps it open without one
    until the proxy stops, and every other path serves `page` with a
    persistent cookie COOKIE_NAME=cookie_value. Every request is recorded in
    .requests, CONNECTs with their .port."""

    def __init__(self, host, page=TEST_PAGE, cookie_value="kept", assets=None, port=0,
                 hosts=None, tunnels=None):
        self.page = page
        self.cookie_value = cookie_value
        # name -> (type, str or bytes[, header lines in place of the cache headers])
        self.assets = dict(ASSETS, **(assets or {}))
        self.requests = []
        super().__init__(host, hosts=hosts, tunnels=tunnels, port=port)

    def answer(self, handler, path, query):
        if path == REPORT_PATH:
            handler.reply(204, None, b"", ["Cache-Control: no-store"])
        elif path == DROP_PATH:
            handler.close_connection = True
        elif path == SILENT_PATH:
            self.stopping.wait()
            handler.close_connection = True
        elif path.startswith(ASSET_PATH) and path[len(ASSET_PATH):] in self.assets:
            ctype, body, *headers = self.assets[path[len(ASSET_PATH):]]
            handler.reply(200, ctype, body, (headers[0] if headers else
                                             ["Cache-Control: public, max-age=86400",
                                              "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT"]))
        else:
            handler.reply(200, "text/html; charset=utf-8", self.page,
                          ["Cache-Control: no-cache",
                           "Set-Cookie: %s=%s; Max-Age=31536000; Path=/"
                           % (COOKIE_NAME, self.cookie_value)])

    def _record(self, handler, method, host, path, query, port=None):
        headers = {k.lower(): v for k, v in handler.headers.items()}
        with self.lock:
            self.requests.append(Request(method, host, path, query, headers, port=port))

    def requests_for(self, path=None, host=None):
        """Requests for our host, or for `host` (optionally one path), in
        arrival order; CONNECTs have the path ""."""
        host = (host or self.host).lower()
        with self.lock:
            return [r for r in self.requests
                    if r.host == host and (path is None or r.path == path)]

    def connects(self, host=None, port=None):
        """The CONNECT requests (to any host, or `host`; any port, or
        `port`), whether they got a tunnel or not, in arrival order."""
        with self.lock:
            return [r for r in self.requests if r.method == "CONNECT"
                    and (host is None or r.host == host.lower())
                    and (port is None or r.port == port)]

    def page_requests(self):
        """Requests for anything on our host but reports, assets and
        CONNECTs."""
        return [r for r in self.requests_for()
                if r.path != REPORT_PATH and not r.path.startswith(ASSET_PATH)
                and r.method != "CONNECT"]

    def reports(self, call="toggleSound"):
        """The page's reports of one kind, as query dicts: "toggleSound" (one
        per call, with arg, n and the page's cookie), "keydown" (with key) or
        "loaded" (once the page has loaded)."""
        return [r.query for r in self.requests_for(REPORT_PATH) if r.query.get("call") == call]

    def wait_for_requests(self, path, count=1, timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: len(self.requests_for(path)) >= count and self.requests_for(path),
                          timeout, what="%d request(s) for %s" % (count, path))

    def wait_for_reports(self, count, call="toggleSound", timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: len(self.reports(call)) >= count and self.reports(call),
                          timeout, what="%d %s report(s)" % (count, call))

    def settled_reports(self, call="toggleSound", quiet=1.5, timeout=DEFAULT_TIMEOUT):
        """The reports once none has arrived for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        seen = len(self.reports(call))
        last_change = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.05)
            now = len(self.reports(call))
            if now != seen:
                seen, last_change = now, time.monotonic()
            elif time.monotonic() - last_change >= quiet:
                break
        return self.reports(call)


class ClosedPort:
    """A loopback port where nothing listens, as a proxy that is down: bound
    but never listening, so connections to it are refused and nobody else
    takes the port meanwhile. .url is what http_proxy would name; release()
    frees the port for a GameProxy(port=.port)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.url = "http://127.0.0.1:%d" % self.port

    def release(self):
        self.sock.close()


# --------------------------------------------------------------------------
# Keys and pictures (xdotool, ImageMagick)


def xdotool(display, *args):
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(["xdotool"] + [str(a) for a in args], env=env, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=DEFAULT_TIMEOUT).stdout.decode()


def key_down(display, *keys):
    for key in keys:
        xdotool(display, "keydown", key)


def key_up(display, *keys):
    for key in reversed(keys):
        xdotool(display, "keyup", key)


def press_key(display, key, hold=0.06):
    """Presses and releases one key (xdotool key names: F1, Escape, shift...),
    held for `hold` seconds, sent to whatever has the focus."""
    key_down(display, key)
    time.sleep(hold)
    key_up(display, key)


class Image:
    """An RGB picture: .width, .height, .pixel(x, y) -> (r, g, b)."""

    def __init__(self, ppm):
        # Binary PPM (P6) with maxval 255, as ImageMagick writes it.
        fields = []
        pos = 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos) + 1
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise ValueError("expected an 8-bit binary PPM")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = ppm[pos + 1:pos + 1 + 3 * self.width * self.height]

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def count(self, rect, colour, tolerance=8):
        """How many pixels of rect (x, y, w, h) are within tolerance of colour."""
        x0, y0, w, h = rect
        n = 0
        for y in range(max(0, y0), min(self.height, y0 + h)):
            row = self.data[3 * (y * self.width):3 * ((y + 1) * self.width)]
            for x in range(max(0, x0), min(self.width, x0 + w)):
                r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
                if (abs(r - colour[0]) <= tolerance and abs(g - colour[1]) <= tolerance
                        and abs(b - colour[2]) <= tolerance):
                    n += 1
        return n


def build_haxe_movie(source, folder, name, width, height, background="FFFFFF"):
    """A Haxe movie of a test's own (`source`, a Main.hx), built into folder
    as `name` with Debian's haxe, 30 frames a second: its bytes, or None
    without haxe."""
    haxe = shutil.which("haxe")
    if haxe is None:
        return None
    shutil.copy(source, folder)
    out = os.path.join(folder, name)
    subprocess.run([haxe, "-main", "Main", "-swf", out, "-swf-version", "11",
                    "-swf-header", "%d:%d:30:%s" % (width, height, background)], cwd=folder,
                   check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    with open(out, "rb") as f:
        return f.read()


def screenshot(display, path=None):
    """The whole screen (import -window root) as an Image; also saved to
    `path` (any format ImageMagick knows by its extension) when given."""
    env = dict(os.environ, DISPLAY=display)
    ppm = subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", "ppm:-"], env=env,
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=DEFAULT_TIMEOUT).stdout
    if path:
        subprocess.run(["convert", "ppm:-", path], input=ppm, check=True,
                       stdout=subprocess.DEVNULL, timeout=DEFAULT_TIMEOUT)
    return Image(ppm)


def crop(image_path, rect, out_path):
    """Writes the rect (x, y, w, h) of an image file to out_path."""
    x, y, w, h = rect
    subprocess.run(["convert", image_path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                    out_path], check=True, timeout=DEFAULT_TIMEOUT)


# --------------------------------------------------------------------------
# X11 (x11.Connection, through python3-xlib)


class X11(x11.Connection):
    """One connection to an X display (x11.Connection), with the waits of a
    test."""

    def wait_for_window(self, pid, timeout=DEFAULT_TIMEOUT):
        """The one viewable window of the process, once there is exactly one."""
        windows = wait_until(lambda: self.windows_of_pid(pid), timeout,
                             what="a window of process %d" % pid)
        return windows[0]

    def create_window(self, x, y, width, height, title="other window"):
        """A plain window of our own, once mapped; it records its key presses."""
        w = super().create_window(x, y, width, height, title)
        wait_until(lambda: self.viewable(w), what="our own window to be mapped")
        return w


# --------------------------------------------------------------------------
# One test's world


class World:
    """A temp folder and everything a test starts in it; all of it is ended
    and removed by the test case's cleanups."""

    def __init__(self, testcase, prefix="vellmir-e2e-"):
        """testcase: a TestCase (cleaned up after the test) or a TestCase
        class (cleaned up after the class, for use in setUpClass)."""
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.keep = os.environ.get("VELLMIR_E2E_KEEP") == "1"
        self.add_cleanup = (testcase.addClassCleanup if isinstance(testcase, type)
                            else testcase.addCleanup)
        self.add_cleanup(self._remove)
        self._count = 0

    def _remove(self):
        if not self.keep:
            for _ in range(5):
                shutil.rmtree(self.root, ignore_errors=True)
                if not os.path.exists(self.root):
                    break
                time.sleep(0.2)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def xvfb(self, width=1920, height=1080, depth=24):
        server = Xvfb(self.root, width, height, depth)
        self.add_cleanup(server.stop)
        return server

    def proxy(self, host, **kwargs):
        server = GameProxy(host, **kwargs)
        self.add_cleanup(server.stop)
        return server

    def x11(self, display):
        connection = X11(display)
        self.add_cleanup(connection.close)
        return connection

    def env(self, display=None, proxy=None, extra=None, base_keys=("PATH", "ASAN_OPTIONS",
                                                                    "UBSAN_OPTIONS",
                                                                    "LSAN_OPTIONS")):
        """A clean environment: HOME and the XDG folders inside the temp
        folder (XDG_DATA_HOME = home/.local/share, XDG_CACHE_HOME = home/.cache,
        ...), DISPLAY, and http_proxy/HTTP_PROXY when a proxy is given."""
        home = self.path("home")
        env = {k: os.environ[k] for k in base_keys if k in os.environ}
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        })
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            os.makedirs(env[key], exist_ok=True)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        if display:
            env["DISPLAY"] = display
        if proxy:
            for key in ("http_proxy", "HTTP_PROXY"):
                env[key] = proxy.url + "/"
            env["no_proxy"] = env["NO_PROXY"] = ""
        if extra:
            env.update(extra)
        return env

    def start(self, argv, env, cwd=None):
        """Starts a program (stdout/stderr logged in the temp folder)."""
        self._count += 1
        prog = Process(argv, env, cwd=cwd or self.root,
                       log_prefix=self.path("program-%d" % self._count))
        self.add_cleanup(prog.stop)
        return prog
