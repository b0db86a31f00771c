"""The demo game (demo/) in the Linux program, deployed as demo/serve.py
deploys it: its page on the game host, from the harness's proxy, with a
script added that reports every state the movie hands the page (gameState),
its score table (scoresTable) and its picture (picture) to the proxy. The
page embeds the movie from the movie's host (serve.movie_host()), which the
proxy answers for; the proxy tunnels the score host's ports 843 and 9339
(serve.score_host()) to demo/serve.py's own policy and score servers, and
answers for the picture host (serve.resource_host()) with serve.py's files:
serve.GameServers, as `make run` has them."""

import os
import unittest

import harness
import linux_program
import serve  # demo/serve.py: the harness puts demo/ on the module path
from linux_program import Running

MOVIE = os.environ.get("VELLMIR_DEMO_MOVIE", "")
ARENA_COLOUR = (0x14, 0x28, 0x5A)
# The movie as the harness serves its assets: the browser's disk cache keeps
# it.
MOVIE_HEADERS = ["Cache-Control: public, max-age=86400",
                 "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT"]
# The line under the score, across the arena: the movie draws it, where the
# arena's colour is its stage's background, there before the movie has run.
HUD_LINE_COLOUR = (0x2C, 0x4C, 0x8C)
HUD_LINE_ROWS = (43, 2)  # first row in the cut-out, and how many
FIRST_FRAME_TIMEOUT = 120.0  # seconds; the emulator compiles 14 MB of WebAssembly

REPORTER = """<script>
var pageGameState = gameState;
gameState = function (event, x, y, score, best, soundOn) {
  pageGameState(event, x, y, score, best, soundOn);
  new Image().src = "/__report?call=gameState&event=" + event + "&x=" + x + "&y=" + y +
    "&score=" + score + "&best=" + best + "&sound=" + (soundOn ? "on" : "off") +
    "&r=" + Math.random();
};
var pageScoresTable = scoresTable;
scoresTable = function (status, count, firstName, firstScore, reason) {
  pageScoresTable(status, count, firstName, firstScore, reason);
  new Image().src = "/__report?call=scoresTable&status=" + status + "&count=" + count +
    "&first_name=" + encodeURIComponent(firstName) + "&first_score=" + firstScore +
    "&reason=" + encodeURIComponent(reason) + "&r=" + Math.random();
};
var pagePicture = picture;
picture = function (status, width, height, reason) {
  pagePicture(status, width, height, reason);
  new Image().src = "/__report?call=picture&status=" + status + "&width=" + width +
    "&height=" + height + "&reason=" + encodeURIComponent(reason) + "&r=" + Math.random();
};
addEventListener("load", function () { new Image().src = "/__report?call=loaded"; });
</script>
</body>"""


def require_movie(testcase_class):
    """Skips a test class without the built program or the demo movie (no
    Haxe where it was built)."""
    if not MOVIE or not os.path.exists(MOVIE):
        return unittest.skip("no demo movie (VELLMIR_DEMO_MOVIE): Haxe was not found")(testcase_class)
    return linux_program.require_binary(testcase_class)


def page():
    page = serve.page(linux_program.HOST)
    assert page.count("</body>") == 1
    return page.replace("</body>", REPORTER)


def servers(world):
    """serve.GameServers for the game host, with the movie MOVIE, cached as
    the harness's assets are."""
    with open(MOVIE, "rb") as f:
        movie = f.read()
    return serve.GameServers(linux_program.HOST, movie, world, movie_headers=MOVIE_HEADERS)


def run(testcase, world=None, xvfb=None):
    """The program playing the demo game, once the page has loaded, with
    the game's servers (servers()) as .servers."""
    world = world or harness.World(testcase)
    game_servers = servers(world)
    proxy = world.proxy(linux_program.HOST, page=page(), tunnels=game_servers.tunnels,
                        hosts=game_servers.hosts)
    running = Running(testcase, world=world, xvfb=xvfb, proxy=proxy)
    running.servers = game_servers
    return running


def states(running, event=None):
    """The movie's states so far, oldest first: dicts with event, x, y,
    score, best (ints) and sound ("on" or "off")."""
    result = []
    for q in running.proxy.reports("gameState"):
        if event is None or q["event"] == event:
            state = dict(q)
            for key in ("x", "y", "score", "best"):
                state[key] = int(state[key])
            result.append(state)
    return result


def scores_tables(running):
    """The movie's scoresTable reports: dicts with status ("ok" or
    "unavailable"), count and first_score (ints), first_name and reason."""
    return [dict(q, count=int(q["count"]), first_score=int(q["first_score"]),
                 first_name=q.get("first_name", ""), reason=q.get("reason", ""))
            for q in running.proxy.reports("scoresTable")]


def pictures(running):
    """The movie's picture reports: dicts with status ("loaded" or
    "failed"), width and height (ints) and reason."""
    return [dict(q, width=int(q["width"]), height=int(q["height"]), reason=q.get("reason", ""))
            for q in running.proxy.reports("picture")]


def wait_for_state(running, predicate, what, since=0, timeout=harness.DEFAULT_TIMEOUT):
    """The first state from states(running)[since] on for which predicate
    holds."""
    return harness.wait_until(
        lambda: next((s for s in states(running)[since:] if predicate(s)), None), timeout,
        interval=0.1, what=what)


def cutout_on_screen(running):
    """The window's rect on the screen: the page's cut-out."""
    return running.x.geometry(running.window)


def hud_line_rect(cutout):
    x, y, w, _ = cutout
    return (x, y + HUD_LINE_ROWS[0], w, HUD_LINE_ROWS[1])


def wait_for_first_frame(running):
    """The screenshot once the arena fills most of the cut-out and the line
    under the score is drawn."""
    rect = cutout_on_screen(running)
    line = hud_line_rect(rect)

    def shown():
        image = harness.screenshot(running.xvfb.display)
        share = image.count(rect, ARENA_COLOUR, tolerance=4) / float(rect[2] * rect[3])
        drawn = image.count(line, HUD_LINE_COLOUR, tolerance=4) / float(line[2] * line[3])
        return image if share > 0.8 and drawn > 0.8 else None
    return harness.wait_until(shown, FIRST_FRAME_TIMEOUT, interval=0.2,
                              what="the demo game's first frame")
