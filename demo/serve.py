#!/usr/bin/env python3
"""Stands in for the game's servers, deployed as portals deployed page games:
the game page on the game host, the movie on a host of its own, the score
server on a third and the pictures on a fourth. A small HTTP proxy on
127.0.0.1 answers for all of them, opens the game's socket connections to a
score server and a socket policy server of its own, and runs the program
with http_proxy pointing at it. When the program ends, so do the servers;
the program's exit status is this script's.

    serve.py --host games.example --movie build/linux/demo/demo.swf -- build/linux/vellmir

What the proxy answers, all else getting 502 (nothing leaves the machine):

- GET http://HOST/<any path>: the game page (the program asks for
  /flash/78072.htm). Its <embed> names the movie by its full address on
  movie_host(), http://swf.HOST/flash/demo.swf, and the score server in its
  flashvars: scoreHost=s1.HOST&scorePort=SCORES_PORT.
- GET http://swf.HOST/flash/demo.swf: the movie; other paths of swf.HOST
  (crossdomain.xml among them) get 404. A page may embed a movie from any
  host: the movie's host needs no policy.
- CONNECT s1.HOST:843 (score_host()): the socket policy server. A
  connection that sends "<policy-file-request/>" and a NUL gets the policy
  (socket_policy(): movies of allowed_domain(HOST), "*.HOST", may reach port
  SCORES_PORT) and a NUL, then is closed.
- CONNECT s1.HOST:9339 (SCORES_PORT): the score server. The movie sends the
  line "SCORES\n"; the server answers the best scores, one UTF-8 line
  "name<TAB>score\n" each, best first, then a line ".\n", and closes the
  connection. Any other line gets "ERR unknown command\n" and the close; a
  policy request there is answered as on port 843. Nothing is sent before
  the client's line.
- GET http://res.HOST/crossdomain.xml (resource_host()): a cross-domain
  policy that lets movies of "*.HOST" load from res.HOST; GET
  http://res.HOST/img/planet.png: the picture (a PNG made here). Other paths
  of res.HOST get 404.

A movie's security domain is the host its own address names, swf.HOST, not
the page's: so the score host's socket policy and the picture host's
crossdomain.xml allow "*.HOST", every host of the game's site, as a game's
makers wrote them.

The servers and the proxy are stand_ins' (beside this script). Python 3
standard library only.
"""

import argparse
import html
import os
import signal
import struct
import subprocess
import sys
import zlib

import stand_ins

MOVIE_PATH = "/flash/demo.swf"  # on movie_host(host)
POLICY_PORT = 843
SCORES_PORT = 9339  # the page names it; also Main.hx's default
CROSSDOMAIN_PATH = "/crossdomain.xml"
PICTURE_PATH = "/img/planet.png"  # on resource_host(host); also in Main.hx
PICTURE_SIZE = 72  # pixels, square
# The score server's table, best first.
SCORES = [("玩家一", 1280), ("小明", 960), ("星际旅人", 745), ("小红", 520), ("Comet", 310)]
READ_TIMEOUT = 10.0  # seconds a socket client may take to send its line

# The game page. Like a game page, it puts the movie where the window's
# cut-out is: the view shows the page from (51, 80) to (992, 670), and the
# movie's 941 x 590 stage fills just that, so the emulator draws nothing that
# does not show. It embeds the movie from the movie's own host by its full
# address, and names the score server in the embed's flashvars, which the
# movie reads as its loaderInfo.parameters. allowScriptAccess="always" lets
# the movie call the page's functions although it comes from another host
# (the default, sameDomain, would not); the page calls the movie's callbacks
# on its element, found by id: the emulator defines them there (its element
# takes the embed's attributes), and the movie allows it with
# Security.allowDomain. The name is the movie's ExternalInterface.objectID.
# toggleSound(x), which F1 runs, switches the movie's sound through its
# ExternalInterface callback (and returns nothing: a javascript: address
# whose script gives a string replaces the page); the movie calls
# gameState() whenever its state changes, scoresTable() once it has the
# score server's table or knows it cannot have it, and picture() once the
# picture from the picture host has loaded or failed.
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
<embed id="game" name="game" src="%(movie)s" width="941" height="590"
       type="application/x-shockwave-flash" flashvars="%(flashvars)s"
       allowScriptAccess="always" quality="high">
</body>
</html>
"""


def movie_host(host):
    """The host that serves the movie."""
    return "swf." + host.lower()


def score_host(host):
    """The host of the score server and its socket policy server."""
    return "s1." + host.lower()


def resource_host(host):
    """The host from which the movie loads its picture: res. before the
    game's site, `host`, which Main.hx finds as the movie's host less its
    first name."""
    return "res." + host.lower()


def allowed_domain(host):
    """The domain the score host's socket policy and the picture host's
    crossdomain.xml allow: every host of the game's site, the movie's host
    among them."""
    return "*." + host.lower()


def movie_url(host):
    return "http://%s%s" % (movie_host(host), MOVIE_PATH)


def flashvars(host):
    """What the page tells the movie: where its score server is."""
    return "scoreHost=%s&scorePort=%d" % (score_host(host), SCORES_PORT)


def page(host):
    """The game page on `host`, which embeds the movie from movie_host()."""
    return PAGE % {"movie": html.escape(movie_url(host)), "flashvars": html.escape(flashvars(host))}


def socket_policy(domain, port=SCORES_PORT):
    """A socket policy: movies of `domain` may reach `port`."""
    return ('<?xml version="1.0"?>\n<cross-domain-policy>\n'
            '  <allow-access-from domain="%s" to-ports="%d"/>\n</cross-domain-policy>\n'
            % (domain, port)).encode()


def crossdomain(domain):
    """A crossdomain.xml: movies of `domain` may load from its host."""
    return ('<?xml version="1.0"?>\n<cross-domain-policy>\n'
            '  <allow-access-from domain="%s"/>\n</cross-domain-policy>\n' % domain).encode()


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
    """What the picture host serves: {path: (type, bytes)}."""
    return {CROSSDOMAIN_PATH: ("text/x-cross-domain-policy", crossdomain(allowed_domain(host))),
            PICTURE_PATH: ("image/png", picture())}


def movie_files(movie, headers=None):
    """What the movie's host serves: {path: (type, bytes[, header lines])};
    no-cache unless `headers` are given."""
    entry = ("application/x-shockwave-flash", movie)
    return {MOVIE_PATH: entry if headers is None else entry + (list(headers),)}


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
    """The game's servers beside its page on `host`: the score host's socket
    servers, .policy (for port POLICY_PORT) and .scores (for SCORES_PORT),
    and what a stand_ins.Proxy takes: .tunnels to both, .hosts with the
    movie host's file (`movie`, bytes, with `movie_headers` as
    movie_files() takes them) and the picture host's. `world` as stand_ins'
    servers take it."""

    def __init__(self, host, movie, world=None, movie_headers=None):
        policy = socket_policy(allowed_domain(host))
        self.policy = stand_ins.PolicyServer(world, policy, timeout=READ_TIMEOUT)
        self.scores = ScoreServer(world, policy)
        self.tunnels = {(score_host(host), POLICY_PORT): self.policy.address,
                        (score_host(host), SCORES_PORT): self.scores.address}
        self.hosts = {movie_host(host): movie_files(movie, movie_headers),
                      resource_host(host): resource_files(host)}

    def stop(self):
        self.policy.stop()
        self.scores.stop()


class DemoServer(stand_ins.Proxy):
    """The proxy, serving in threads of its own: the page for every path of
    `host`; the movie host's and the picture host's files; the tunnels to
    the score host's policy and score servers."""

    def __init__(self, host, movie_bytes):
        self.servers = GameServers(host, movie_bytes)
        self.page = page(host).encode("utf-8")
        super().__init__(host, hosts=self.servers.hosts, tunnels=self.servers.tunnels)

    def answer(self, handler, path, query):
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
    print("Demo game for http://%s/ (movie on %s, scores on %s, picture on %s) served at %s"
          % (args.host, movie_host(args.host), score_host(args.host), resource_host(args.host), url),
          flush=True)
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
