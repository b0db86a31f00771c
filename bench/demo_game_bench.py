#!/usr/bin/env python3
"""The demo game (demo/) in the program: what playing it costs.

    python3 bench/demo_game_bench.py [--runs N] [--play SECONDS] [--renderer NAME]
        [--baseline BASELINE_BINARY] [--reference REFERENCE_BINARY] [--floor] BINARY MOVIE

Each run starts the program under Xvfb with the demo page from the harness's
proxy (tests/e2e/demo_game.py) and times, from exec:
  window    the program's window is mapped
  page      the proxy has the game page's request
  emulator  the emulator's script (ruffle.js) has run: its element stands
            where the <embed> was
  player    the emulator has compiled its WebAssembly and created its
            player (its log line)
  movie     the proxy has the movie's request
  ready     the movie's first script has run (its first call into the page)
  frame     the arena's colour fills the cut-out and the line under the
            score is drawn (a sparse grid of their pixels, read straight
            from the X server: polling it costs next to nothing, where a
            screenshot a poll would slow the program down)
Then, in each run, the game plays for --play seconds: CPU time of the
process tree (the program and every WebKit process under it; the UI process
also on its own) and of Xvfb, in % of one core, and the tree's PSS at the
end. The emulator's own log line names the renderer it picked; --renderer
asks it for another one (a page script setting its preferredRenderer:
wgpu-webgl, webgl or canvas). --floor also runs each program on a page
without the emulator, a 2D canvas of the stage's size at its place drawn 30
times a second: what WebKit's drawing alone costs a game of that size and
frame rate.

--baseline runs another build of the program (today's, say) after the
program in each run, the same way (given more than once, each in turn); the
ratio column is the program's median over the first baseline's.

--reference runs the bare WebKitGTK window (bench/reference_browser.cpp)
after the program in each run, on the same demo page with the same emulator:
the program's loader script (flash/loader.js) in the
page's head, the emulator's files (beside BINARY) from the proxy, the
renderer the program's emulator used. Its view is the window, so its page
has the movie at the view's top left. A bare browser reads a movie from
another host only where that host allows it (CORS): for the reference, the
movie's host does. Prints medians (min..max), and the
ratio of the medians with a reference; asserts nothing.
"""

import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import demo_game  # noqa: E402
import harness  # noqa: E402
import linux_program  # noqa: E402
from bench_common import (Cleanups, loader_source, session_pids,  # noqa: E402
                          session_pss_kib, summary)
from program_facts import CUTOUT, GAME_VIEW  # noqa: E402

# The emulator logs the renderer it picked ("Used renderer: ...") once its
# player exists; at the movie's first call into the page, the page's clock
# (ms since navigation started) and when the emulator's files arrived. Both
# are handed to the proxy like the game's states.
PROBE = """<script>
function benchReport(query) { new Image().src = "/__report?" + query + "&r=" + Math.random(); }
var pageLog = console.log;
console.log = function () {
  var text = Array.prototype.join.call(arguments, " ");
  if (/renderer/i.test(text))
    benchReport("call=console&at=" + performance.now() + "&text=" + encodeURIComponent(text.slice(0, 400)));
  return pageLog.apply(console, arguments);
};
// ruffle.js has run once it has put its own element in the embed's place.
var benchPolyfilled = null;
new MutationObserver(function (records, observer) {
  if (document.querySelector("ruffle-embed, ruffle-object")) {
    benchPolyfilled = performance.now();
    observer.disconnect();
  }
}).observe(document, { childList: true, subtree: true });
var benchGameState = gameState, benchTimed = false;
gameState = function () {
  if (!benchTimed) {
    benchTimed = true;
    var files = performance.getEntriesByType("resource").filter(function (e) {
      return /ruffle|wasm|swf/.test(e.name);
    }).map(function (e) {
      return e.name.split("/").pop() + " " + Math.round(e.startTime) + ".." + Math.round(e.responseEnd);
    });
    benchReport("call=timing&polyfilled=" + benchPolyfilled + "&files=" + encodeURIComponent(files.join(", ")));
  }
  return benchGameState.apply(this, arguments);
};
</script>
</body>"""


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime + stime
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


PREFERRED_RENDERER = '<script>window.RufflePlayer.config.preferredRenderer = "%s";</script></head>'

# The demo page puts its movie where the program's cut-out is; the reference
# window's view is the window itself.
PLACED_IN_CUTOUT = "left: %dpx; top: %dpx;" % CUTOUT[:2]
CONTENT_TYPES = {".js": "text/javascript", ".wasm": "application/wasm"}


def emulator_assets(binary):
    """The emulator's files beside the program, for the proxy to serve."""
    folder = os.path.join(os.path.dirname(binary), "ruffle")
    assets = {}
    for name in os.listdir(folder):
        ctype = CONTENT_TYPES.get(os.path.splitext(name)[1])
        if ctype:
            with open(os.path.join(folder, name), "rb") as f:
                assets[name] = (ctype, f.read())
    return assets


def at_view_origin(page):
    """The page with what it puts in the cut-out at the view's top left, as
    the reference window shows it."""
    assert page.count(PLACED_IN_CUTOUT) == 1
    return page.replace(PLACED_IN_CUTOUT, "left: 0; top: 0;")


def reference_page(page, software_webgl):
    """The demo page for the reference window: the program's emulator loader
    at the top of its head, the movie at the view's top left."""
    settings = {"emulator": harness.ASSET_PATH, "softwareWebGL": software_webgl}
    loader = "<script>%s(%s);</script>" % (loader_source(), json.dumps(settings))
    return at_view_origin(page).replace("<head>", "<head>" + loader, 1)


def playing(prog, xvfb, seconds):
    """CPU of the program's process tree (and of its UI process) and of Xvfb
    over `seconds` of play, from 2 s on; the tree's PSS at the end."""
    time.sleep(2)
    tree, server = session_pids(prog.pid), [xvfb.process.pid]
    t0, cpu0, xcpu0, ui0 = (time.monotonic(), cpu_seconds(tree), cpu_seconds(server),
                            cpu_seconds([prog.pid]))
    time.sleep(seconds)
    tree = session_pids(prog.pid)
    elapsed = time.monotonic() - t0
    return {"cpu": 100 * (cpu_seconds(tree) - cpu0) / elapsed,
            "ui_cpu": 100 * (cpu_seconds([prog.pid]) - ui0) / elapsed,
            "xvfb_cpu": 100 * (cpu_seconds(server) - xcpu0) / elapsed,
            "pss": session_pss_kib(prog.pid) / 1024}


# No emulator: a 2D canvas of the demo's stage, at its place, cleared and
# given a moving square 30 times a second. What WebKit's drawing alone costs
# a game of that size and frame rate.
FLOOR_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; overflow: hidden; width: %(view_w)dpx; height: %(view_h)dpx;
             background: #0a1430; }
#game { position: absolute; %(placed)s }
</style></head><body><canvas id="game" width="%(w)d" height="%(h)d"></canvas><script>
var canvas = document.getElementById("game"), g = canvas.getContext("2d"), n = 0, last = 0;
function frame(t) {
  requestAnimationFrame(frame);
  if (t - last < 31) return;
  last = t;
  n++;
  g.fillStyle = "#14285a";
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.fillStyle = "#ffd23c";
  g.fillRect(n * 7 %% (canvas.width - 60), n * 3 %% (canvas.height - 60), 60, 60);
}
requestAnimationFrame(frame);
</script></body></html>
""" % {"view_w": GAME_VIEW[2], "view_h": GAME_VIEW[3], "placed": PLACED_IN_CUTOUT,
       "w": CUTOUT[2], "h": CUTOUT[3]}


def floor_run(binary, play_seconds, reference):
    """The program (or the reference) on FLOOR_PAGE: what playing costs."""
    with Cleanups() as cleanups:
        world = harness.World(cleanups)
        xvfb = world.xvfb(width=1000, height=650)
        page = at_view_origin(FLOOR_PAGE) if reference else FLOOR_PAGE
        proxy = world.proxy(linux_program.HOST, page=page)
        x = world.x11(xvfb.display)
        prog = world.start([binary], world.env(display=xvfb.display, proxy=proxy))
        x.wait_for_window(prog.pid)
        proxy.wait_for_requests(linux_program.GAME_PATH)
        return {"floor_" + key: value for key, value in playing(prog, xvfb, play_seconds).items()}


def one_run(binary, play_seconds, renderer, reference_of=None):
    """One launch of binary on the demo page; reference_of is the program's
    own result in this run when binary is the reference."""
    result = {}
    with Cleanups() as cleanups:
        world = harness.World(cleanups)
        xvfb = world.xvfb(width=1000, height=650)
        with open(demo_game.MOVIE, "rb") as f:
            movie = f.read()
        page = demo_game.page().replace("</body>", PROBE, 1)
        if renderer:
            page = page.replace("</head>", PREFERRED_RENDERER % renderer, 1)
        # The movie on its own host, as the demo deploys it (its servers are
        # left out: the score socket and the picture fail at once).
        movie_host = demo_game.serve.movie_host(linux_program.HOST)
        movie_headers = list(demo_game.MOVIE_HEADERS)
        assets = {}
        if reference_of:
            page = reference_page(page, reference_of["renderer"].endswith("canvas"))
            assets.update(emulator_assets(linux_program.BINARY))
            movie_headers.append("Access-Control-Allow-Origin: http://" + linux_program.HOST.lower())
        hosts = {movie_host: demo_game.serve.movie_files(movie, movie_headers)}
        proxy = world.proxy(linux_program.HOST, page=page, assets=assets, hosts=hosts)
        x = world.x11(xvfb.display)
        env = world.env(display=xvfb.display, proxy=proxy)
        start = time.monotonic()
        prog = world.start([binary], env)
        window = x.wait_for_window(prog.pid)
        result["window"] = time.monotonic() - start
        rect = x.geometry(window)

        def frame():
            shown = (x.colour_share(rect, demo_game.ARENA_COLOUR, tolerance=4, step=20) > 0.8 and
                     x.colour_share(demo_game.hud_line_rect(rect), demo_game.HUD_LINE_COLOUR,
                                    tolerance=4, step=20) > 0.8)
            return time.monotonic() if shown else None
        shown = harness.wait_until(frame, demo_game.FIRST_FRAME_TIMEOUT, interval=0.005,
                                   what="the first frame")
        result["frame"] = shown - start
        first = lambda path, host=None: proxy.requests_for(path, host)[0].time - start  # noqa: E731
        result["page"] = first(linux_program.GAME_PATH)
        result["movie"] = first(demo_game.serve.MOVIE_PATH, movie_host)
        # The movie's first report may reach the proxy after its first frame is seen.
        reports = harness.wait_until(
            lambda: [r.time for r in proxy.requests_for(harness.REPORT_PATH)
                     if r.query.get("call") == "gameState"], what="the movie's first report")
        result["ready"] = reports[0] - start
        logged = harness.wait_until(lambda: proxy.reports("console"), what="the emulator's log")[0]
        result["renderer"] = logged["text"].split("|")[-1].split(")")[0].strip()
        # The page's clock starts about when the page is asked for.
        result["player"] = result["page"] + float(logged["at"]) / 1000
        timing = harness.wait_until(lambda: proxy.reports("timing"), what="the page's timing")[0]
        result["files"] = timing["files"]
        result["emulator"] = result["page"] + float(timing["polyfilled"]) / 1000
        if play_seconds:
            result.update(playing(prog, xvfb, play_seconds))
    return result


STEPS = [("window", "window mapped"), ("page", "page requested"),
         ("emulator", "emulator's script has run"), ("player", "emulator's player created"),
         ("movie", "movie requested"), ("ready", "movie's first script"),
         ("frame", "first frame in the cut-out")]
PLAYING = [("cpu", "process tree, % of a core", "%.1f"), ("ui_cpu", "of which UI process", "%.1f"),
           ("xvfb_cpu", "Xvfb, % of a core", "%.1f"), ("pss", "PSS of the tree, MiB", "%.0f")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("movie")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--play", type=float, default=10.0)
    parser.add_argument("--renderer", help="the renderer to ask the emulator for")
    parser.add_argument("--baseline", action="append", default=[],
                        help="another build of the program, run after it (may be given again)")
    parser.add_argument("--reference", help="the bare WebKitGTK window, run after the program")
    parser.add_argument("--floor", action="store_true",
                        help="also play a plain canvas page of the stage's size, no emulator")
    args = parser.parse_args()
    linux_program.BINARY = os.path.abspath(args.binary)
    demo_game.MOVIE = os.path.abspath(args.movie)
    programs = [("vellmir", linux_program.BINARY)]
    for i, baseline in enumerate(args.baseline):
        programs.append(("baseline%s" % (i + 1 if len(args.baseline) > 1 else ""),
                         os.path.abspath(baseline)))
    if args.reference:
        programs.append(("reference", os.path.abspath(args.reference)))
    compared = args.baseline or args.reference
    runs = {name: [] for name, _ in programs}
    for i in range(args.runs):
        own = None  # the program's result in this run, once it has one
        for name, binary in programs:
            reference_of = own if name == "reference" else None
            result = one_run(binary, args.play, args.renderer, reference_of=reference_of)
            if args.floor and args.play:
                result.update(floor_run(binary, args.play, reference=reference_of is not None))
            own = own or result
            runs[name].append(result)
            print("run %d, %s: %s" % (i + 1, name, result), file=sys.stderr, flush=True)

    print("runs: %d, binary: %s%s%s" % (args.runs, args.binary,
                                        "".join(", baseline: %s" % b for b in args.baseline),
                                        ", reference: %s" % args.reference if args.reference else ""))
    columns = [name for name, _ in programs]
    print("%-48s %s%s" % ("", "".join("%-22s" % c for c in columns),
                          "ratio" if compared else ""))

    def row(label, key, fmt, unit=""):
        cells = [summary([r[key] for r in runs[c]], fmt) + unit for c in columns]
        line = "%-48s %s" % (label, "".join("%-22s" % c for c in cells))
        if compared:
            med = [statistics.median([r[key] for r in runs[c]]) for c in columns]
            line += "%.2f" % (med[0] / med[1]) if med[1] else "-"
        print(line)
    for key, what in STEPS:
        row("exec -> " + what + ":", key, "%.2f", " s")
    if args.play:
        for key, what, fmt in PLAYING:
            row("playing %.0f s: %s" % (args.play, what), key, fmt)
        if args.floor:
            for key, what, fmt in PLAYING:
                row("canvas, no emulator: %s" % what, "floor_" + key, fmt)
    for c in columns:
        print("%s: %s; movie file, ms after the page was asked for (last run): %s"
              % (c, runs[c][-1]["renderer"], runs[c][-1]["files"]))


if __name__ == "__main__":
    main()
