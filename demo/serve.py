#!/usr/bin/env python3
"""Stands in for the game's servers: a small HTTP proxy on 127.0.0.1 that
answers for the game host with the demo page and its movie, opens the game's
socket connections to a score server and a socket policy server of its own,
answers for a second host with a picture the movie shows, and runs the
program with http_proxy pointing at it. When the program ends, so do the
servers; the program's exit status is this script's.

    serve.py --host games.example --movie build/linux/demo/demo.swf -- build/linux/vellmir

What the proxy answers, all else getting 502 (nothing leaves the machine):

- GET http://HOST/flash/demo.swf: the movie; any other path of HOST: the
  game page.
- CONNECT HOST:843: the socket policy server. A connection that sends
  "<policy-file-request/>" and a NUL gets the policy (socket_policy(): HOST
  may reach port SCORES_PORT) and a NUL, then is closed.
- CONNECT HOST:9339 (SCORES_PORT): the score server. The movie sends the
  line "SCORES\n"; the server answers the best scores, one UTF-8 line
  "name<TAB>score\n" each, best first, then a line ".\n", and closes the
  connection. Any other line gets "ERR unknown command\n" and the close; a
  policy request there is answered as on port 843. Nothing is sent before
  the client's line.
- GET http://res.HOST/crossdomain.xml: a cross-domain policy that lets
  pages of HOST load from res.HOST; GET http://res.HOST/img/planet.png: the
  picture (a PNG made here). Other paths of res.HOST get 404.

Python 3 standard library only.
"""

import argparse
import http.server
import os
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import threading
import urllib.parse
import zlib

MOVIE_PATH = "/flash/demo.swf"
POLICY_PORT = 843
SCORES_PORT = 9339  # also in Main.hx
POLICY_REQUEST = b"<policy-file-request/>\0"
CROSSDOMAIN_PATH = "/crossdomain.xml"
PICTURE_PATH = "/img/planet.png"  # on resource_host(host); also in Main.hx
PICTURE_SIZE = 72  # pixels, square
# The score server's table, best first.
SCORES = [("玩家一", 1280), ("小明", 960), ("星际旅人", 745), ("小红", 520), ("Comet", 310)]
READ_TIMEOUT = 10.0  # seconds a socket client may take to send its line

# The game page. Like a game page, it puts the movie where the window's
# cut-out is: the view shows the page from (51, 80) to (992, 670), and the
# movie's 941 x 590 stage fills just that, so the emulator draws nothing that
# does not show. toggleSound(x), which F1 runs, switches the movie's sound
# through its ExternalInterface callback (and returns nothing: a javascript:
# address whose script gives a string replaces the page); the movie calls
# gameState() whenever its state changes, scoresTable() once it has the
# score server's table or knows it cannot have it, and picture() once the
# picture from the second host has loaded or failed.
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Comet Catch</title>
<style>
html, body { margin: 0; padding: 0; overflow: hidden; width: 1060px; height: 680px;
             background: #0a1430; }
#game { position: absolute; left: 51px; top: 80px; width: 941px; height: 590px; }
</style>
<script>
function toggleSound(x) {
  var game = document.getElementById("game");
  if (game && typeof game.toggleSound === "function") game.toggleSound();
}
function gameState(event, x, y, score, best, soundOn) {
  document.title = "Comet Catch: " + score + " (best " + best + ")" + (soundOn ? "" : ", muted");
  if (event === "ready") focusGame();
}
// status "ok" with the number of rows and the first row, or "unavailable"
// with why (ioError, securityError, closed, timeout, badData, noHost).
function scoresTable(status, count, firstName, firstScore, reason) {
}
// status "loaded" with the picture's size, or "failed" with why.
function picture(status, width, height, reason) {
}
// The keys go to the movie without a click first: the emulator takes them
// while its player has the focus.
function focusGame() {
  var game = document.getElementById("game");
  if (!game) return;
  game.focus();
  var canvas = game.shadowRoot && game.shadowRoot.querySelector("canvas");
  if (canvas) canvas.focus();
}
</script></head>
<body>
<embed id="game" src="%(movie)s" width="941" height="590" type="application/x-shockwave-flash"
       allowScriptAccess="always" quality="high">
</body>
</html>
"""


def page(movie=MOVIE_PATH):
    return PAGE % {"movie": movie}


def resource_host(host):
    """The second host, from which the movie loads its picture."""
    return "res." + host.lower()


def socket_policy(host, port=SCORES_PORT):
    """The socket policy: pages of `host` may reach `port`."""
    return ('<?xml version="1.0"?>\n<cross-domain-policy>\n'
            '  <allow-access-from domain="%s" to-ports="%d"/>\n</cross-domain-policy>\n'
            % (host.lower(), port)).encode()


def crossdomain(host):
    """The second host's crossdomain.xml: pages of `host` may load from it."""
    return ('<?xml version="1.0"?>\n<cross-domain-policy>\n'
            '  <allow-access-from domain="%s"/>\n</cross-domain-policy>\n' % host.lower()).encode()


def picture(size=PICTURE_SIZE):
    """A ringed planet on a transparent ground, as an RGBA PNG."""
    centre = (size - 1) / 2.0
    radius = size * 0.3
    rows = []
    for y in range(size):
        row = bytearray(b"\0")  # no filter
        for x in range(size):
            dx, dy = x - centre, y - centre
            # The ring: an ellipse tilted across the planet, hidden behind it
            # in its upper half.
            rx, ry = dx * 0.94 + dy * 0.34, -dx * 0.34 + dy * 0.94
            ring = (rx / (size * 0.47)) ** 2 + (ry / (size * 0.13)) ** 2
            on_ring = 0.72 <= ring <= 1.0
            inside = dx * dx + dy * dy <= radius * radius
            if on_ring and (not inside or ry > 0):
                pixel = (230, 200, 140, 255)
            elif inside:
                # Lit from the upper left, with two bands.
                light = max(0.0, 1.0 - ((dx + radius * 0.4) ** 2 + (dy + radius * 0.4) ** 2)
                            / (2.2 * radius * radius))
                band = 0.82 if abs(dy - radius * 0.25) < radius * 0.12 or \
                    abs(dy + radius * 0.35) < radius * 0.08 else 1.0
                base = (224, 120, 72)
                pixel = tuple(int(min(255, c * (0.35 + 0.75 * light) * band)) for c in base) + (255,)
            else:
                pixel = (0, 0, 0, 0)
            row += bytes(pixel)
        rows.append(bytes(row))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def resource_files(host):
    """What the second host serves: {path: (type, bytes)}."""
    return {CROSSDOMAIN_PATH: ("text/x-cross-domain-policy", crossdomain(host)),
            PICTURE_PATH: ("image/png", picture())}


def scores_answer(scores=SCORES):
    return "".join("%s\t%d\n" % row for row in scores).encode("utf-8") + b".\n"


class SocketServer:
    """A TCP server on 127.0.0.1 (an ephemeral port) in a thread of its own,
    one thread a connection: the score server, or with scores=None the
    policy server. Both answer a policy request. .address is where a tunnel
    leads; .connections counts the connections taken."""

    def __init__(self, policy, scores=SCORES):
        self.policy = policy
        self.answer = None if scores is None else scores_answer(scores)
        self.connections = 0
        lock = threading.Lock()
        server = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                with lock:
                    server.connections += 1
                self.request.settimeout(READ_TIMEOUT)
                request = b""
                try:
                    # A line, or a policy request (ended by a NUL).
                    while len(request) < 256 and not request.endswith((b"\n", b"\0")):
                        data = self.request.recv(256 - len(request))
                        if not data:
                            return
                        request += data
                    if request == POLICY_REQUEST:
                        self.request.sendall(server.policy + b"\0")
                    elif server.answer is not None and request.rstrip(b"\r\n") == b"SCORES":
                        self.request.sendall(server.answer)
                    elif server.answer is not None:
                        self.request.sendall(b"ERR unknown command\n")
                except OSError:
                    pass

        class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.address = self.server.server_address
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def relay(client, client_reader, upstream):
    """Passes bytes both ways between a tunnel's two sockets until both
    directions have ended, each end passed on as a half-close."""
    def pass_on(read, target):
        try:
            while True:
                data = read(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass
    client.settimeout(None)
    upstream.settimeout(None)
    back = threading.Thread(target=pass_on, args=(upstream.recv, client), daemon=True)
    back.start()
    pass_on(client_reader.read1, upstream)
    back.join()
    upstream.close()


class DemoServer:
    """The proxy, serving in a thread of its own: the page for every path of
    `host` but MOVIE_PATH, which is the movie; the tunnels to the policy and
    score servers; the second host's files."""

    def __init__(self, host, movie_bytes):
        self.host = host.lower()
        self.policy_server = SocketServer(socket_policy(self.host), scores=None)
        self.score_server = SocketServer(socket_policy(self.host))
        self.tunnels = {(self.host, POLICY_PORT): self.policy_server.address,
                        (self.host, SCORES_PORT): self.score_server.address}
        self.resources = resource_files(self.host)
        server = self
        page_bytes = page().encode("utf-8")

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_CONNECT(self):
                host, _, port = self.path.rpartition(":")
                target = server.tunnels.get((host.lower(), int(port) if port.isdigit() else None))
                self.close_connection = True
                try:
                    upstream = target and socket.create_connection(target, timeout=READ_TIMEOUT)
                except OSError:
                    upstream = None
                if not upstream:
                    self._send(502, "text/plain", b"no tunnel there\n")
                    return
                self.send_response(200, "Connection established")
                self.end_headers()
                relay(self.connection, self.rfile, upstream)

            def do_GET(self):
                parts = urllib.parse.urlsplit(self.path)
                host = (parts.hostname or self.headers.get("Host", "").split(":")[0]).lower()
                if host == resource_host(server.host):
                    if parts.path in server.resources:
                        self._send(200, *server.resources[parts.path])
                    else:
                        self._send(404, "text/plain", b"not here\n")
                elif host != server.host:
                    self._send(502, "text/plain", b"unknown host\n")
                elif parts.path == MOVIE_PATH:
                    self._send(200, "application/x-shockwave-flash", movie_bytes)
                else:
                    self._send(200, "text/html; charset=utf-8", page_bytes)

            do_HEAD = do_GET

            def _send(self, status, ctype, body):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-cache")
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.policy_server.stop()
        self.score_server.stop()

def main():
    parser = argparse.ArgumentParser(description="Run the program against the demo game.")
    parser.add_argument("--host", required=True, help="the game host the program asks for")
    parser.add_argument("--movie", required=True, help="the demo game's .swf")
    parser.add_argument("program", nargs="+", help="the program and its arguments")
    args = parser.parse_args()
    with open(args.movie, "rb") as f:
        movie = f.read()

    server = DemoServer(args.host, movie)
    env = dict(os.environ, http_proxy=server.url, HTTP_PROXY=server.url, no_proxy="", NO_PROXY="")
    print("Demo game for http://%s/ served at %s" % (args.host, server.url), flush=True)
    program = subprocess.Popen(args.program, env=env)

    # A terminating signal to this script ends the program too, by its id.
    def forward(signum, frame):
        if program.poll() is None:
            program.send_signal(signum)
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, forward)
    status = program.wait()
    server.stop()
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
