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

The servers and the proxy are stand_ins' (beside this script). Python 3
standard library only.
"""

import argparse
import os
import signal
import struct
import subprocess
import sys
import zlib

import stand_ins

MOVIE_PATH = "/flash/demo.swf"
POLICY_PORT = 843
SCORES_PORT = 9339  # also in Main.hx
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


class ScoreServer(stand_ins.SocketServer):
    """The score server: a connection's first line "SCORES" gets the table
    (scores_answer()), any other line "ERR unknown command"; a policy
    request gets `policy` and a NUL. Then it is closed. `world` as
    stand_ins' servers take it."""

    def __init__(self, world=None, policy=b"", scores=SCORES):
        self.policy = policy
        self.answer = scores_answer(scores)
        super().__init__(world, timeout=READ_TIMEOUT)

    def handle(self, connection):
        if self.read_policy_request(connection):
            connection.send(self.policy + b"\0")
            return
        # The rest of a line (or of 256 bytes), the bytes read so far kept.
        while (len(connection.received) < 256
               and not connection.received.endswith((b"\n", b"\0"))):
            if not self.read(connection, 256 - len(connection.received)):
                return
        if connection.received.rstrip(b"\r\n") == b"SCORES":
            connection.send(self.answer)
        else:
            connection.send(b"ERR unknown command\n")


class GameServers:
    """The game host's socket servers and its second host's files: .policy
    (for port POLICY_PORT) and .scores (for SCORES_PORT), and what a
    stand_ins.Proxy takes: .tunnels to both, .hosts with the second host's
    files. `world` as stand_ins' servers take it."""

    def __init__(self, host, world=None):
        host = host.lower()
        policy = socket_policy(host)
        self.policy = stand_ins.PolicyServer(world, policy, timeout=READ_TIMEOUT)
        self.scores = ScoreServer(world, policy)
        self.tunnels = {(host, POLICY_PORT): self.policy.address,
                        (host, SCORES_PORT): self.scores.address}
        self.hosts = {resource_host(host): resource_files(host)}

    def stop(self):
        self.policy.stop()
        self.scores.stop()


class DemoServer(stand_ins.Proxy):
    """The proxy, serving in threads of its own: the page for every path of
    `host` but MOVIE_PATH, which is the movie; the tunnels to the policy and
    score servers; the second host's files."""

    def __init__(self, host, movie_bytes):
        self.servers = GameServers(host)
        self.movie = movie_bytes
        self.page = page().encode("utf-8")
        super().__init__(host, hosts=self.servers.hosts, tunnels=self.servers.tunnels)

    def answer(self, handler, path, query):
        if path == MOVIE_PATH:
            handler.reply(200, "application/x-shockwave-flash", self.movie, stand_ins.NO_CACHE)
        else:
            handler.reply(200, "text/html; charset=utf-8", self.page, stand_ins.NO_CACHE)

    def stop(self):
        super().stop()
        self.servers.stop()


def main():
    parser = argparse.ArgumentParser(description="Run the program against the demo game.")
    parser.add_argument("--host", required=True, help="the game host the program asks for")
    parser.add_argument("--movie", required=True, help="the demo game's .swf")
    parser.add_argument("program", nargs="+", help="the program and its arguments")
    args = parser.parse_args()
    with open(args.movie, "rb") as f:
        movie = f.read()

    server = DemoServer(args.host, movie)
    url = server.url + "/"
    env = dict(os.environ, http_proxy=url, HTTP_PROXY=url, no_proxy="", NO_PROXY="")
    print("Demo game for http://%s/ served at %s" % (args.host, url), flush=True)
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
