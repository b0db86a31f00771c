#!/usr/bin/env python3
"""A movie's socket through the program, against a direct TCP connection.

    python3 bench/game_network_bench.py [--runs N] [--trips N] [--megabytes N] BINARY

An echo server on 127.0.0.1 (demo/stand_ins.py's) answers the socket policy
on its own port (as a game server may) and echoes everything else.
Each run starts the program under Xvfb; its game page (from the harness's
proxy) sends it on to a page on 127.0.0.1 (no proxy for 127.0.0.1, so the
program connects straight to the server, as a direct client does) whose
movie (bench/game_network/Main.hx, built here with haxe) then
  trips   sends a 32-byte message and waits for its echo, --trips times one
          after the other: the mean round trip, movie -> program -> server
          -> program -> movie (the page's clock, performance.now, which
          WebKit gives to the millisecond: a mean over many trips);
  stream  sends --megabytes MiB in 1 MiB writes and reads them back: the
          echoed bytes a second.
A Python client does the same over a direct TCP connection to the same
server, in the same run, and the page itself through the same WebSocket
stand-in the emulator uses, which leaves out the emulator's frame ticks (it
hands a socket's data to the movie once a frame). Prints medians (min..max)
over the runs of each run's mean round trip and of its stream rate; asserts
nothing.
"""

import argparse
import html
import http.server
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
import linux_program  # noqa: E402
import stand_ins  # noqa: E402  (demo/stand_ins.py: the harness puts demo/ on the module path)
from bench_common import Cleanups, summary  # noqa: E402

MESSAGE = bytes(range(32))
# What the echo server answers a policy request on its own port with.
POLICY = b'<cross-domain-policy><allow-access-from domain="127.0.0.1" to-ports="*"/></cross-domain-policy>'


# The page: the movie first; once it is done, the same through the page's own
# WebSocket stand-in (what the emulator uses), without the emulator's frame
# ticks, which deliver a socket's data to a movie once a frame.
SOCKET_ADDRESS = "vellmir-socket://127.0.0.1:%d"
PAGE = """<!DOCTYPE html><html><body style="margin: 0"><script>
function flashReport(f) {
  var q = []; for (var k in f) q.push(k + "=" + encodeURIComponent(String(f[k])));
  new Image().src = "/__report?" + q.join("&") + "&r=" + Math.random();
  if (f.call === "stream") setTimeout(pageSocket, 100);
}
function pageSocket() {
  var trips = %(trips)d, megabytes = %(megabytes)d;
  var ws = new WebSocket("%(socket)s"), times = [], started = 0, expected = 0, received = 0;
  var message = new Uint8Array(32), chunk = new Uint8Array(1 << 20), streaming = false;
  ws.binaryType = "arraybuffer";
  function trip() { started = performance.now(); expected = 32; received = 0; ws.send(message); }
  ws.onopen = trip;
  ws.onmessage = function (e) {
    received += e.data.byteLength;
    if (received < expected) return;
    var took = performance.now() - started;
    if (!streaming) {
      times.push(took);
      if (times.length < trips) return trip();
      flashReport({call: "pagetrips", ms: times.join(",")});
      streaming = true; expected = megabytes << 20; received = 0; started = performance.now();
      for (var i = 0; i < megabytes; i++) ws.send(chunk);
    } else {
      flashReport({call: "pagestream", ms: took, bytes: received});
      ws.close();
    }
  };
}
</script><embed src="/bench.swf" width="200" height="100" type="application/x-shockwave-flash"
 allowScriptAccess="always" flashvars="%(flashvars)s"></body></html>"""


class PageServer(http.server.ThreadingHTTPServer):
    """The benchmark page and movie on 127.0.0.1, and the page's reports."""
    daemon_threads = True

    def __init__(self, movie, flashvars, port, trips, megabytes):
        reports = self.reports = []
        page = (PAGE % {"flashvars": html.escape(flashvars, quote=True), "trips": trips,
                        "megabytes": megabytes, "socket": SOCKET_ADDRESS % port}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/__report":
                    reports.append({k: v[0] for k, v in urllib.parse.parse_qs(query).items()})
                    body, ctype = b"", "image/gif"
                elif path == "/bench.swf":
                    body, ctype = movie, "application/x-shockwave-flash"
                else:
                    body, ctype = page, "text/html; charset=utf-8"
                self.send_response(200)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)
        super().__init__(("127.0.0.1", 0), Handler)
        self.port = self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def report(self, call):
        return next((r for r in self.reports if r.get("call") == call), None)


def build_movie(folder):
    shutil.copy(os.path.join(HERE, "game_network", "Main.hx"), folder)
    subprocess.run(["haxe", "-main", "Main", "-swf", "bench.swf", "-swf-version", "11",
                    "-swf-header", "200:100:30:FFFFFF"], cwd=folder, check=True)
    with open(os.path.join(folder, "bench.swf"), "rb") as f:
        return f.read()


def direct(port, trips, megabytes):
    """(mean round trip in ms, stream MB/s) over a direct TCP connection."""
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    times = []
    for _ in range(trips):
        start = time.perf_counter()
        sock.sendall(MESSAGE)
        got = b""
        while len(got) < len(MESSAGE):
            got += sock.recv(len(MESSAGE) - len(got))
        times.append((time.perf_counter() - start) * 1000)
    total = megabytes << 20
    chunk = bytes(i & 255 for i in range(1 << 20))
    start = time.perf_counter()
    sender = threading.Thread(target=lambda: [sock.sendall(chunk) for _ in range(megabytes)])
    sender.start()
    received = 0
    while received < total:
        received += len(sock.recv(1 << 20))
    took = time.perf_counter() - start
    sender.join()
    sock.close()
    return statistics.mean(times), total / took / 1e6


def through_program(binary, movie, echo_port, trips, megabytes):
    """((mean round trip in ms, stream MB/s) of the movie, the same of the
    page's own socket) in the program."""
    flashvars = "host=127.0.0.1&port=%d&trips=%d&megabytes=%d" % (echo_port, trips, megabytes)
    pages = PageServer(movie, flashvars, echo_port, trips, megabytes)
    try:
        with Cleanups() as cleanups:
            world = harness.World(cleanups)
            xvfb = world.xvfb(width=1000, height=650)
            target = "http://127.0.0.1:%d/bench.html" % pages.port
            proxy = world.proxy(linux_program.HOST, page="<!DOCTYPE html><script>location.replace(%r)"
                                "</script>" % target)
            env = world.env(display=xvfb.display, proxy=proxy,
                            extra={"no_proxy": "127.0.0.1", "NO_PROXY": "127.0.0.1"})
            world.start([binary], env)
            stream = harness.wait_until(lambda: pages.report("stream") or pages.report("failed"),
                                        180, interval=0.1, what="the movie's stream")
            if stream.get("call") == "failed":
                raise RuntimeError("the movie's socket failed: %s" % stream)
            page_stream = harness.wait_until(lambda: pages.report("pagestream"), 180, interval=0.1,
                                             what="the page's stream")
            return (rate(pages.report("trips"), stream), rate(pages.report("pagetrips"), page_stream))
    finally:
        pages.shutdown()


def rate(trips, stream):
    """(mean round trip in ms, MB/s) from a trips and a stream report. The
    page's clock has a resolution of 1 ms here, so a trip's time is read as
    the mean over all of them."""
    times = [float(t) for t in trips["ms"].split(",")]
    return statistics.mean(times), int(stream["bytes"]) / (float(stream["ms"]) / 1000) / 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--trips", type=int, default=300)
    parser.add_argument("--megabytes", type=int, default=16)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="vellmir-bench-")
    try:
        movie = build_movie(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    echo = stand_ins.EchoServer(policy=POLICY, keep=False)
    names = ["movie", "page", "direct"]
    rows = {name: ([], []) for name in names}
    for i in range(args.runs):
        movie_result, page_result = through_program(os.path.abspath(args.binary), movie, echo.port,
                                                    args.trips, args.megabytes)
        for name, result in (("movie", movie_result), ("page", page_result),
                             ("direct", direct(echo.port, args.trips, args.megabytes))):
            rows[name][0].append(result[0])
            rows[name][1].append(result[1])
            print("run %d, %s: round trip %.3f ms, stream %.1f MB/s" % ((i + 1, name) + result),
                  file=sys.stderr, flush=True)
    echo.stop()
    print("runs: %d, %d round trips of %d bytes, %d MiB streamed, binary: %s"
          % (args.runs, args.trips, len(MESSAGE), args.megabytes, args.binary))
    print("%-26s %-26s %-26s %-26s" % ("", "movie, through the program", "page's socket, same way",
                                        "direct TCP"))
    print("%-26s %s" % ("mean round trip, ms", "".join("%-27s" % summary(rows[n][0], "%.3f")
                                                          for n in names)))
    print("%-26s %s" % ("stream, MB/s echoed", "".join("%-27s" % summary(rows[n][1], "%.1f")
                                                        for n in names)))
    print("round trip the program adds (the page's socket against direct TCP): %.3f ms"
          % (statistics.median(rows["page"][0]) - statistics.median(rows["direct"][0])))


if __name__ == "__main__":
    main()
