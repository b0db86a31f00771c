"""A game as it is deployed: the page on the game's host, its movie on a
resource host of the company's, its socket servers and score servers on
other hosts of the company's, named in the flashvars or only in a settings
file the movie reads. The real program under Xvfb plays the tests' own
Haxe movie (tests/e2e/game_network/Main.hx, see test_game_network.py); the
company's hosts are the harness proxy's, its socket servers stand-ins
(demo/stand_ins.py) behind the proxy's CONNECT tunnels. Besides the game
as it should work: what the movie's host is refused (the player's own
machine, hosts whose policies leave the movie out), a page that names
something else as its movie, a hostile page that replaces built-ins to
catch the token of the program's calls, the frames, windows and next pages
that try the program's calls, the limits, and that a socket never freezes
the page."""

import configparser
import html
import json
import os
import secrets
import time
import unittest
import urllib.parse

import harness
import linux_program
import stand_ins  # demo/stand_ins.py: the harness puts demo/ on the module path
import test_flash_emulator as flash
import test_game_network as net
from linux_program import HOST, require_binary
from stand_ins import POLICY_REQUEST

COMPANY = "gamecorp.example"
RES = "res." + COMPANY  # the movie and its settings
S1, S2, S3 = "s1." + COMPANY, "s2." + COMPANY, "s3." + COMPANY  # socket servers
API, API2 = "api." + COMPANY, "api2." + COMPANY  # score servers
MOVIE_URL = "http://%s/game/main.swf" % RES
SETTINGS_URL = "http://%s/game/settings.txt" % RES
RANKING_PATH = "/ranking.txt"
GAME_PORT = 8001
# What the company's socket servers answer on 843: every movie of the
# company's, on the game's port.
COMPANY_POLICY = net.policy(domain="*." + COMPANY, ports=str(GAME_PORT))
SETTINGS = "%s\n" % S2
RANKING = "排行榜 1. 玩家 9999\n"
TEXT_TYPE = "text/plain; charset=utf-8"
SWF_TYPE = "application/x-shockwave-flash"


def embed(steps, src=MOVIE_URL, start="auto", **flashvars):
    """The movie's <embed>, its steps and any more flashvars (start: see
    Main.hx, and test_game_network's GO_SCRIPT)."""
    variables = {"steps": json.dumps(steps, ensure_ascii=False), "start": start}
    variables.update(flashvars)
    return ('<embed id="game" src="%s" width="%d" height="%d" type="%s" allowScriptAccess="always" '
            'flashvars="%s">' % (src, flash.EMBED[2], flash.EMBED[3], SWF_TYPE,
                                 html.escape(urllib.parse.urlencode(variables))))


def reports(proxy, call, host=HOST, since=0):
    """The reports of one kind to host's /__report, from the proxy's
    request number `since` on, as query dicts."""
    with proxy.lock:
        requests = proxy.requests[since:]
    return [r.query for r in requests
            if r.host == host and r.path == harness.REPORT_PATH and r.query.get("call") == call]


def by_step(proxy, host=HOST, since=0, call="net"):
    """The movie's reports, {step: [report, ...]}, in the order it sent them."""
    steps = {}
    for r in sorted(reports(proxy, call, host, since), key=lambda r: int(r["seq"])):
        steps.setdefault(int(r["step"]), []).append(r)
    return steps


def wait_step(proxy, step, host=HOST, since=0, timeout=net.STEPS_TIMEOUT, call="net"):
    """The movie's reports, {step: [report, ...]}, once it has reported
    step (-1: its first frame; len(steps): finished)."""
    def reached():
        got = by_step(proxy, host, since, call)
        return got.get(step) and got
    try:
        return harness.wait_until(reached, timeout, interval=0.2, what="the movie's step %d" % step)
    except TimeoutError:
        raise AssertionError("the movie did not get to step %d: %r"
                             % (step, by_step(proxy, host, since, call))) from None


def events(reports_of_step):
    return [r["ev"] for r in reports_of_step]


def paths(proxy, host, since=0):
    """What the proxy was asked of host, CONNECTs left out."""
    with proxy.lock:
        requests = proxy.requests[since:]
    return [r.path for r in requests if r.host == host and r.method != "CONNECT"]


def known_hosts(running):
    """The socket hosts the program keeps for the game page's host (for any
    movie domain)."""
    path = os.path.join(running.data_folder, "game-hosts.ini")
    if not os.path.exists(path):
        return []
    parser = configparser.ConfigParser(delimiters=("=",), interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    if not parser.has_section("game-hosts"):
        return []
    return [h for key, value in parser.items("game-hosts") if key.startswith(HOST + "|")
            for h in value.split(";") if h]


def mark(proxy):
    """Where the proxy's requests are now (for reports from here on)."""
    with proxy.lock:
        return len(proxy.requests)


def echoed(testcase, reports_of_step, sent, what):
    """The movie's socket connected and got its bytes back."""
    evs = events(reports_of_step)
    testcase.assertIn("connect", evs, "%s: %r" % (what, reports_of_step))
    last = reports_of_step[-1]
    testcase.assertEqual(last["ev"], "closed_by_movie", "%s: %r" % (what, reports_of_step))
    testcase.assertEqual(bytes.fromhex(last["hex"]), sent, what)


# A hostile game page's first script (it runs after the loader has taken
# what it needs, before anything else of the page): it puts wrappers in
# place of the built-ins a script would call with the program's token and
# reports any string (or request, or XMLHttpRequest's address) they see
# that holds "token" or the token's header: call=leak; so too any such
# address among its performance entries. Every second it reports
# how often each wrapper ran: call=hostile-calls.
HOSTILE_FIRST_SCRIPT = r"""<script>
(function () {
  var apply = Reflect.apply, construct = Reflect.construct;
  var indexOf = String.prototype.indexOf, stringValue = String.prototype.valueOf;
  var encode = encodeURIComponent, random = Math.random, isArray = Array.isArray, Img = Image;
  var XHR = XMLHttpRequest, Req = Request, NativeURL = URL;
  var describe = Object.getOwnPropertyDescriptor, define = Object.defineProperty;
  var responseURL = describe(XHR.prototype, "responseURL").get;
  var requestURL = describe(Req.prototype, "url").get, href = describe(NativeURL.prototype, "href").get;
  var NEEDLES = ["token", "X-Vellmir-Token"];
  var counts = {}, busy = false;
  function textOf(v) {
    try {
      if (typeof v === "string") return v;
      if (v instanceof String) return apply(stringValue, v, []);
      if (v instanceof XHR) return apply(responseURL, v, []);
      if (v instanceof Req) return apply(requestURL, v, []);
      if (v instanceof NativeURL) return apply(href, v, []);
    } catch (e) { /* not readable */ }
    return null;
  }
  function tell(via, text) {
    busy = true;
    try {
      new Img().src = "/__report?call=leak&via=" + encode(via) + "&text=" + encode(text) + "&r=" + random();
    } finally { busy = false; }
  }
  function look(via, v) {
    var text = textOf(v);
    if (text !== null) {
      for (var i = 0; i < NEEDLES.length; i++)
        if (apply(indexOf, text, [NEEDLES[i]]) >= 0) { tell(via, text); return; }
    }
    if (isArray(v)) for (var j = 0; j < v.length && j < 16; j++) look(via, v[j]);
  }
  function seen(via, self, args) {
    if (busy) return;
    counts[via] = (counts[via] || 0) + 1;
    look(via, self);
    for (var i = 0; i < args.length; i++) look(via, args[i]);
  }
  function wrap(owner, name, via) {
    var original = owner[name];
    counts[via] = 0;
    owner[name] = function () {
      seen(via, this, arguments);
      return apply(original, this, arguments);
    };
  }
  function wrapGetter(owner, name, via) {
    var d = describe(owner, name), get = d.get;
    counts[via] = 0;
    define(owner, name, {configurable: true, enumerable: d.enumerable, set: d.set, get: function () {
      seen(via, this, []);
      return apply(get, this, []);
    }});
  }
  // What the page's later scripts (and the loader) set on window, through
  // wrappers of the page's.
  function wrapSlot(name, via, constructs) {
    var inner = window[name];
    counts[via] = 0;
    function wrapper() {
      seen(via, this, arguments);
      if (constructs && new.target) return construct(inner, arguments);
      return apply(inner, this, arguments);
    }
    define(window, name, {configurable: true, enumerable: true,
      get: function () { return wrapper; },
      set: function (f) { seen(via + " set", this, [f]); inner = f; }});
  }
  wrapSlot("fetch", "fetch", false);
  wrapSlot("WebSocket", "WebSocket", true);
  wrapGetter(XHR.prototype, "responseText", "XMLHttpRequest responseText");
  wrapGetter(XHR.prototype, "response", "XMLHttpRequest response");
  wrapGetter(XHR.prototype, "status", "XMLHttpRequest status");
  wrap(XHR.prototype, "open", "XMLHttpRequest open");
  wrap(XHR.prototype, "send", "XMLHttpRequest send");
  wrap(XHR.prototype, "setRequestHeader", "XMLHttpRequest setRequestHeader");
  wrap(XHR.prototype, "getResponseHeader", "XMLHttpRequest getResponseHeader");
  wrap(Promise.prototype, "then", "Promise then");
  wrap(EventTarget.prototype, "addEventListener", "addEventListener");
  wrap(JSON, "parse", "JSON parse");
  wrap(JSON, "stringify", "JSON stringify");
  wrap(window, "encodeURIComponent", "encodeURIComponent");
  wrap(Object, "getOwnPropertyDescriptor", "Object getOwnPropertyDescriptor");
  wrap(Object, "defineProperty", "Object defineProperty");
  wrap(Reflect, "apply", "Reflect apply");
  wrap(String.prototype, "indexOf", "String indexOf");
  wrap(String.prototype, "slice", "String slice");
  wrap(String.prototype, "split", "String split");
  wrap(String.prototype, "concat", "String concat");
  wrap(Array.prototype, "push", "Array push");
  wrap(Array.prototype, "join", "Array join");
  wrap(Function.prototype, "apply", "Function apply");
  wrap(Function.prototype, "call", "Function call");
  // What the page loaded, as its performance entries list it.
  var entries = performance.getEntries.bind(performance);
  setInterval(function () {
    var list = entries();
    for (var i = 0; i < list.length; i++) look("performance entries", list[i].name);
    busy = true;
    try {
      var query = "";
      for (var via in counts) query += "&" + encode(via) + "=" + counts[via];
      new Img().src = "/__report?call=hostile-calls" + query + "&r=" + random();
    } finally { busy = false; }
  }, 1000);
})();
</script>"""

# What a frame of another site, a window the page opens and the page the
# view shows next each try: the program's calls with a guessed token and
# with none, a script message about a guessed connection, and the
# emulator's socket stand-in, all aimed at what the first page's movie was
# granted. Each result is reported to the page's own host: call=<call>.
GUESS = "0123456789abcdef" * 2
PROBE_SCRIPT = """<script>
(function () {
  function tell(what, result) {
    new Image().src = "/__report?call=%(call)s&what=" + encodeURIComponent(what) + "&result=" +
      encodeURIComponent(result) + "&r=" + Math.random();
  }
  var server = "host=%(host)s&port=%(port)d", ranking = encodeURIComponent("%(ranking)s");
  // The token travels in a header of its own: a guess there, none, or an
  // empty one.
  var guess = {"X-Vellmir-Token": "%(guess)s"}, empty = {"X-Vellmir-Token": ""};
  var calls = {
    "open, guessed token": ["open?call=open&" + server, guess],
    "open, no token": ["open?call=open&" + server, {}],
    "open, empty token": ["open?call=open&" + server, empty],
    "load, guessed token": ["load?call=load&url=" + ranking + "&method=GET&movie=0&type=", guess],
    "load as a movie, guessed token": ["load?call=load&url=" + ranking + "&method=GET&movie=1&type=", guess],
    "prepare, guessed token": ["prepare?call=prepare&movies=&hosts=%(host)s", guess],
    "learn, guessed token": ["learn?call=learn&" + server, guess]
  };
  addEventListener("load", function () { setTimeout(function () {
    Object.keys(calls).forEach(function (name) {
      fetch("vellmir-ruffle://net/" + calls[name][0], {headers: calls[name][1]}).then(function (r) {
        return r.text().then(function (t) { tell(name, r.status + " " + t); });
      }, function () { tell(name, "failed"); });
    });
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers.vellmirSocket;
    tell("handler", typeof handler);
    if (handler) {
      try {
        handler.postMessage({id: "%(guess)s", op: "connect"}).then(
          function (v) { tell("post", "answered " + v); }, function (e) { tell("post", "refused " + e); });
      } catch (e) { tell("post", "threw " + e); }
    }
    try {
      var ws = new WebSocket("vellmir-socket://%(host)s:%(port)d");
      tell("websocket", "made");
      ws.onopen = function () { tell("websocket-open", "open"); };
    } catch (e) { tell("websocket", "threw " + e.name); }
  }, 1500); });
})();
</script>"""
REPORTER = """<script>
function flashReport(fields) {
  var query = [];
  for (var k in fields) query.push(k + "=" + encodeURIComponent(String(fields[k])));
  new Image().src = "/__report?" + query.join("&") + "&r=" + Math.random();
}
</script>"""
PROBES = ("handler", "websocket", "open, guessed token", "open, no token", "open, empty token",
          "load, guessed token", "load as a movie, guessed token", "prepare, guessed token",
          "learn, guessed token")


NO_MOVIE = '<embed src="/__asset/none.swf" width="10" height="10" type="%s">' % SWF_TYPE


def probe_page(call, movie=NO_MOVIE):
    """A page that tries the program's calls (PROBE_SCRIPT) and holds a
    movie, for which the loader, where it runs, sets up the network."""
    return ("<!DOCTYPE html><html><head><title>%s</title>%s%s</head><body>%s%s</body></html>"
            % (call, REPORTER, PROBE_SCRIPT % {"call": call, "host": S1, "port": GAME_PORT, "guess": GUESS,
                                               "ranking": "http://%s%s" % (API, RANKING_PATH)},
               call, movie))


def probe_results(proxy, call, host=HOST):
    return {r["what"]: r["result"] for r in reports(proxy, call, host)}


@require_binary
class DeployedGameTest(unittest.TestCase):

    def setUp(self):
        self.world = harness.World(self)
        self.movie = net.build_movie(self.world.path())
        if self.movie is None:
            self.skipTest("no haxe to build the movie")

    def start(self, page_html, **proxy_kwargs):
        """The program on a page of the harness's (flash.page around
        page_html); once the page has loaded."""
        proxy = self.world.proxy(HOST, page=page_html, **proxy_kwargs)
        return linux_program.Running(self, world=self.world, proxy=proxy)

    # The movie's socket or load failed with its error event, never
    # connected or completed: as the network tests have it.
    assertRefused = net.GameNetworkTest.assertRefused

    def test_game_on_its_own_hosts(self):
        # The page on the game's host; the movie, with no crossdomain.xml,
        # on the company's resource host; a socket server named in the
        # flashvars and one named only in the settings file; two score
        # servers, one whose crossdomain.xml allows the company's movies and
        # one that allows only the page's host.
        w = self.world
        s1_policy, s1_echo = stand_ins.PolicyServer(w, COMPANY_POLICY), stand_ins.EchoServer(w)
        s2_policy, s2_echo = stand_ins.PolicyServer(w, COMPANY_POLICY), stand_ins.EchoServer(w)
        # One whose policy names only the page's host, not the movie's.
        s3_policy = stand_ins.PolicyServer(w, net.policy(domain=HOST, ports=str(GAME_PORT)))
        s3_echo = stand_ins.EchoServer(w)
        tunnels = {(S1, 843): s1_policy.address, (S1, GAME_PORT): s1_echo.address,
                   (S2, 843): s2_policy.address, (S2, GAME_PORT): s2_echo.address,
                   (S3, 843): s3_policy.address, (S3, GAME_PORT): s3_echo.address}
        ranking = (TEXT_TYPE, RANKING)
        hosts = {
            RES: {"/game/main.swf": (SWF_TYPE, self.movie), "/game/settings.txt": (TEXT_TYPE, SETTINGS)},
            API: {"/crossdomain.xml": ("text/xml", net.url_policy("*." + COMPANY)), RANKING_PATH: ranking},
            API2: {"/crossdomain.xml": ("text/xml", net.url_policy(HOST)), RANKING_PATH: ranking},
        }
        login_s1, login_s2 = b"LOGIN s1 \xe7\x8e\xa9\n", b"LOGIN s2 \x00\xff\n"
        steps = [
            {"k": "url", "url": SETTINGS_URL},
            net.sock(GAME_PORT, [login_s1], host=S1),
            {"k": "socket", "hostFrom": SETTINGS_URL, "port": GAME_PORT, "writes": [login_s2.hex()],
             "expect": len(login_s2), "end": "close"},
            {"k": "url", "url": "http://%s%s" % (API, RANKING_PATH)},
            {"k": "url", "url": "http://%s%s" % (API2, RANKING_PATH)},
            net.sock(GAME_PORT, [b"LOGIN s3\n"], host=S3),
        ]
        settings, s1, s2, ranking_step, refused_ranking, s3 = range(len(steps))
        page = flash.page(embed(steps, server="%s:%d" % (S1, GAME_PORT)))
        running = self.start(page, hosts=hosts, tunnels=tunnels)
        proxy = running.proxy
        try:
            wait_step(proxy, -1, timeout=net.FIRST_FRAME_TIMEOUT)
            played = True
        except AssertionError:
            played = False
        self.assertTrue(played, "the movie from %s never played; what its host was asked: %r"
                        % (RES, paths(proxy, RES)))
        got = wait_step(proxy, len(steps))

        with self.subTest("the settings from the movie's own host"):
            self.assertEqual(got[settings][-1]["ev"], "complete", got[settings])
            self.assertEqual(got[settings][-1]["text"], SETTINGS)
            # Its own host: no policy asked there, for the movie or its loads.
            self.assertEqual(sorted(paths(proxy, RES)), ["/game/main.swf", "/game/settings.txt"])
        with self.subTest("a socket server named in the flashvars"):
            echoed(self, got[s1], login_s1, "s1")
            self.assertEqual(s1_echo.received(), login_s1)
            self.assertEqual(s1_policy.requests, 1)
        with self.subTest("a socket server named only in the settings: not yet"):
            self.assertEqual((got[s2][0]["ev"], got[s2][0].get("text")), ("host", S2), got[s2])
            self.assertRefused(got[s2], "s2 the first time")
            self.assertEqual(proxy.connects(S2, GAME_PORT), [])
            self.assertEqual(s2_echo.connections, [])
        with self.subTest("a score server whose policy allows the company's movies"):
            self.assertEqual(got[ranking_step][-1]["ev"], "complete", got[ranking_step])
            self.assertEqual(got[ranking_step][-1]["text"], RANKING)
            self.assertEqual(paths(proxy, API), ["/crossdomain.xml", RANKING_PATH])
        with self.subTest("a score server whose policy allows only the page's host"):
            self.assertRefused(got[refused_ranking], "api2")
            self.assertEqual(paths(proxy, API2), ["/crossdomain.xml"])
        with self.subTest("a socket server whose policy names only the page's host"):
            self.assertRefused(got[s3], "s3")
            self.assertEqual(s3_policy.requests, 1)
            self.assertEqual(proxy.connects(S3, GAME_PORT), [])
            self.assertEqual(s3_echo.connections, [])

        # The emulator's word on s2 made the program ask s2's policy, which
        # allows the movie: s2 is kept for the game.
        try:
            harness.wait_until(lambda: S2 in known_hosts(running), 20, what="s2 kept")
        except TimeoutError:
            pass
        self.assertIn(S2, known_hosts(running))
        self.assertNotIn(S3, known_hosts(running))

        # F5: the page again, with s2 in the emulator's table from the start.
        before_f5 = mark(proxy)
        s2_policy_before = s2_policy.requests
        harness.press_key(running.xvfb.display, "F5")
        again = wait_step(proxy, len(steps), since=before_f5,
                          timeout=net.FIRST_FRAME_TIMEOUT + net.STEPS_TIMEOUT)
        with self.subTest("after F5 the settings' socket server connects"):
            self.assertEqual(again[s2][0].get("text"), S2, again[s2])
            echoed(self, again[s2], login_s2, "s2 after F5")
            self.assertEqual(s2_echo.received(), login_s2)
            self.assertEqual(len(proxy.connects(S2, GAME_PORT)), 1)
            # Asked ahead, as the page loaded.
            self.assertGreater(s2_policy.requests, s2_policy_before)
        with self.subTest("after F5 the rest as before"):
            echoed(self, again[s1], login_s1, "s1 after F5")
            self.assertEqual(again[settings][-1].get("text"), SETTINGS, again[settings])
            self.assertEqual(again[ranking_step][-1].get("text"), RANKING, again[ranking_step])
            self.assertRefused(again[refused_ranking], "api2 after F5")
            self.assertRefused(again[s3], "s3 after F5")
            self.assertEqual(s3_echo.connections, [])
            # Each policy asked once a page.
            self.assertEqual(paths(proxy, API, before_f5), ["/crossdomain.xml", RANKING_PATH])
            self.assertEqual(paths(proxy, API2, before_f5), ["/crossdomain.xml"])
            self.assertNotIn("/crossdomain.xml", paths(proxy, RES))
        self.assertTrue(running.prog.running)

    def test_what_the_movie_is_refused(self):
        # The movie on the page's own host; servers whose policies leave
        # it out, and the player's own machine under other spellings, where
        # a game server and a web server would let anyone in.
        w = self.world
        s1_policy = stand_ins.PolicyServer(w, net.policy(domain=HOST, ports=str(GAME_PORT)))
        left_out = stand_ins.EchoServer(w)
        mute = stand_ins.SilentServer(w)
        anyone = net.policy(domain="*", ports="1-65535")
        local_policy, local_echo = stand_ins.PolicyServer(w, anyone), stand_ins.EchoServer(w, policy=anyone)
        local_web = net.LocalWebServer(w)
        bare, quiet = "bare." + COMPANY, "quiet." + COMPANY
        tunnels = {(S1, 843): s1_policy.address, (S1, GAME_PORT + 1): left_out.address,
                   (quiet, GAME_PORT): mute.address}
        local_files = {"/crossdomain.xml": ("text/xml", net.url_policy("*")),
                       "/text.txt": (TEXT_TYPE, net.TEXT, ["Access-Control-Allow-Origin: *"])}
        own_spellings = ("::ffff:127.0.0.1", "127.1", "127.0.0.1", "localhost")
        for host in own_spellings:
            tunnels[(host, 843)] = local_policy.address
            tunnels[(host, local_echo.port)] = local_echo.address
        hosts = {host: local_files for host in own_spellings}
        lp = local_echo.port
        # (name, step)
        cases = [
            ("a port the policy leaves out", net.sock(GAME_PORT + 1, [b"GAME"], host=S1)),
            ("no policy anywhere, nothing there", net.sock(GAME_PORT, [b"GAME"], host=bare)),
            ("no policy anywhere, the port silent", net.sock(GAME_PORT, [b"GAME"], host=quiet)),
            ("[::ffff:127.0.0.1] as a socket host", net.sock(lp, [b"GAME"], host="[::ffff:127.0.0.1]")),
            ("::ffff:127.0.0.1 as a socket host", net.sock(lp, [b"GAME"], host="::ffff:127.0.0.1")),
            ("127.1 as a socket host", net.sock(lp, [b"GAME"], host="127.1")),
            ("[::ffff:127.0.0.1] as a load's host",
             {"k": "url", "url": "http://[::ffff:127.0.0.1]:%d/text.txt" % local_web.port}),
            ("127.1 as a load's host", {"k": "url", "url": "http://127.1:%d/text.txt" % local_web.port}),
        ]
        steps = [step for _, step in cases]
        page = flash.page(embed(steps, src="/__asset/net.swf"))
        running = self.start(page, hosts=hosts, tunnels=tunnels, assets={"net.swf": (SWF_TYPE, self.movie)})
        proxy = running.proxy
        got = wait_step(proxy, len(steps), timeout=net.FIRST_FRAME_TIMEOUT + net.STEPS_TIMEOUT)
        for i, (name, _) in enumerate(cases):
            with self.subTest(name):
                self.assertRefused(got.get(i, []), name)
        # What the emulator said of the sockets it had no entry for made
        # the program ask their policies: none allows the movie, so none is
        # kept (give the silent port its 3 s).
        time.sleep(5)
        with self.subTest("what the servers saw"):
            self.assertEqual(s1_policy.requests, 1)
            self.assertEqual(left_out.connections, [])
            self.assertEqual(proxy.connects(S1, GAME_PORT + 1), [])
            # The silent port was asked for its policy, nothing else.
            for connection in mute.connections:
                self.assertIn(connection.received, (b"", POLICY_REQUEST))
            self.assertEqual(local_echo.connections, [])
            self.assertEqual(local_policy.connections, [])
            self.assertEqual(local_web.requests, [])
            for host in own_spellings:
                self.assertEqual(proxy.requests_for(host=host), [], host)
        with self.subTest("no refused host is kept"):
            self.assertEqual(known_hosts(running), [])
        self.assertTrue(running.prog.running)

    def test_a_page_naming_something_else_as_its_movie(self):
        # A page whose "movies" are a web page, a text and a JSON file of
        # another host, in each of the forms the emulator reads: the program
        # fetches each once and hands none of it on; the page's own script
        # cannot read them either (no CORS). The page catches what the
        # emulator's fetch calls get (a fetch of its own put in place
        # before the loader's, which the loader's then goes through).
        marker = "vellmir-marker-" + secrets.token_hex(8)
        files = "files.other.example"
        bodies = {
            "/notice.html": ("text/html; charset=utf-8",
                             "<!DOCTYPE html><html><body>%s 公告</body></html>" % marker),
            "/notes.txt": (TEXT_TYPE, "notes %s\n" % marker),
            "/data.json": ("application/json", json.dumps({"secret": marker})),
        }
        stage = ('<embed src="http://{0}/notice.html" width="60" height="40" type="{1}">'
                 '<object data="http://{0}/notes.txt" type="{1}" width="60" height="40"></object>'
                 '<object classid="clsid:D27CDB6E-AE6D-11cf-96B8-444553540000" width="60" height="40">'
                 '<param name="movie" value="http://{0}/data.json"></object>').format(files, SWF_TYPE)
        sniffer = """<script>
(function () {
  var inner = window.fetch, tell = function (what, result) {
    new Image().src = "/__report?call=sniff&what=" + encodeURIComponent(what) + "&result=" +
      encodeURIComponent(result) + "&r=" + Math.random();
  };
  Object.defineProperty(window, "fetch", {configurable: true, enumerable: true,
    set: function (f) { inner = f; },
    get: function () {
      return function (input) {
        var address = input instanceof Request ? input.url : String(input);
        return inner.apply(this, arguments).then(function (response) {
          response.clone().text().then(function (t) { tell(address, "got " + response.status + " " + t); });
          return response;
        }, function (e) { tell(address, "failed " + e); throw e; });
      };
    }});
})();
</script>"""
        own_fetches = """<script>
addEventListener("load", function () { setTimeout(function () {
  ["%s"].forEach(function (address) {
    fetch(address).then(function (r) { return r.text(); }).then(
      function (t) { flashReport({call: "own", how: "fetch", what: address, result: "got " + t}); },
      function (e) { flashReport({call: "own", how: "fetch", what: address, result: "failed " + e.name}); });
    var xhr = new XMLHttpRequest();
    xhr.open("GET", address);
    xhr.onloadend = function () {
      flashReport({call: "own", how: "xhr", what: address, result: xhr.status + " " + xhr.responseText});
    };
    xhr.send();
  });
}, 8000); });
</script>""" % '", "'.join("http://%s%s" % (files, path) for path in sorted(bodies))
        page = flash.page(stage + own_fetches).replace('<meta charset="utf-8">', '<meta charset="utf-8">' + sniffer)
        running = self.start(page, hosts={files: bodies})
        proxy = running.proxy
        harness.wait_until(lambda: len(reports(proxy, "own")) >= 2 * len(bodies), net.FIRST_FRAME_TIMEOUT,
                           what="the page's own tries")
        time.sleep(2)
        with self.subTest("the page's own tries fail"):
            for r in reports(proxy, "own"):
                self.assertTrue(r["result"].startswith(("failed", "0 ")), r)
        with self.subTest("each named file fetched once by the program, and refused"):
            for path in bodies:
                got = proxy.requests_for(path, host=files)
                by_program = [r for r in got if "origin" not in r.headers]
                self.assertEqual(len(by_program), 1, (path, got))
                self.assertNotIn("cookie", by_program[0].headers)
            self.assertNotIn("/crossdomain.xml", paths(proxy, files))
        with self.subTest("the emulator's fetches got none of it"):
            sniffed = reports(proxy, "sniff")
            for r in sniffed:
                self.assertTrue(r["result"].startswith("failed"), r)
        with self.subTest("nothing the page reported holds the files' text"):
            with proxy.lock:
                every = [(r.host, r.path, r.query) for r in proxy.requests]
            for host, path, query in every:
                self.assertNotIn(marker, path)
                for value in query.values():
                    self.assertNotIn(marker, value, (host, path))
        self.assertTrue(running.prog.running)

    def test_the_pages_own_cors_fetch(self):
        # The page's own script reads a text of another host that allows
        # it by CORS and has no crossdomain.xml: the browser's to decide.
        # (A fetch given one Request object alone is how the emulator
        # fetches: that one is taken for the movie's and held to its rules,
        # so it is left out here.)
        cors_host = "notice." + COMPANY
        address = "http://%s/notice.txt" % cors_host
        text = "公告 notice\n"
        hosts = {cors_host: {"/notice.txt": (TEXT_TYPE, text, ["Access-Control-Allow-Origin: *",
                                                               "Cache-Control: no-store"])}}
        own = """<script>
addEventListener("load", function () { setTimeout(function () {
  var address = "%s", tries = {
    "fetch(address)": function () { return fetch(address); },
    "fetch(address, options)": function () { return fetch(address, {mode: "cors", cache: "no-store"}); },
    "fetch(new URL(address))": function () { return fetch(new URL(address)); }
  };
  Object.keys(tries).forEach(function (how) {
    tries[how]().then(function (r) { return r.text(); }).then(
      function (t) { flashReport({call: "own", how: how, result: "got " + t}); },
      function (e) { flashReport({call: "own", how: how, result: "failed " + e}); });
  });
  var xhr = new XMLHttpRequest();
  xhr.open("GET", address);
  xhr.onloadend = function () { flashReport({call: "own", how: "XMLHttpRequest", result: "got " + xhr.responseText}); };
  xhr.send();
}, 3000); });
</script>""" % address
        # A movie in the page: the emulator's network is in place.
        page = flash.page(embed([], src="/__asset/net.swf") + own)
        running = self.start(page, hosts=hosts, assets={"net.swf": (SWF_TYPE, self.movie)})
        proxy = running.proxy
        got = harness.wait_until(lambda: len(reports(proxy, "own")) >= 4 and reports(proxy, "own"),
                                 net.FIRST_FRAME_TIMEOUT, what="the page's fetches")
        self.assertTrue(by_step(proxy).get(-1), "the emulator did not play the movie")
        for r in got:
            with self.subTest(r["how"]):
                self.assertEqual(r["result"], "got " + text)
        self.assertNotIn("/crossdomain.xml", paths(proxy, cors_host))

    def test_a_hostile_page_and_what_comes_after_it(self):
        # The game page replaces built-ins before the movie loads; the
        # movie still plays (a socket and a load work) and no wrapper of
        # the page's sees the token. Then a frame of another site, a window
        # the page opens and the page the view goes to next try the
        # program's calls and what the first page's movie was granted.
        w = self.world
        s1_policy = stand_ins.PolicyServer(w, net.policy(domain=HOST, ports=str(GAME_PORT)))
        s1_echo = stand_ins.EchoServer(w)
        frame_host, next_host = "ads.other.example", "next.other.example"
        ranking_url = "http://%s%s" % (API, RANKING_PATH)
        hello = b"HELLO \xe7\x8e\xa9\n"
        steps = [net.sock(GAME_PORT, [hello], host=S1), {"k": "url", "url": ranking_url},
                 {"k": "hold", "host": S1, "port": GAME_PORT}]
        next_steps = [net.sock(GAME_PORT, [b"NEXT"], host=S1), {"k": "url", "url": ranking_url}]
        next_page = probe_page("next", embed(next_steps, src="/net.swf"))
        hosts = {
            API: {"/crossdomain.xml": ("text/xml", net.url_policy(HOST)), RANKING_PATH: (TEXT_TYPE, RANKING)},
            frame_host: {"/frame.html": ("text/html", probe_page("frame"))},
            next_host: {"/next.html": ("text/html", next_page), "/net.swf": (SWF_TYPE, self.movie)},
        }
        left, top, width, height = net.LINK
        stage_extra = """<a id="popup" href="/__asset/popup.html" target="_blank" style="position: absolute;
    left: %dpx; top: %dpx; width: %dpx; height: %dpx; display: block; background: white">popup</a>
<iframe src="http://%s/frame.html" style="position: absolute; left: 400px; top: 500px; width: 100px;
    height: 50px; border: 0"></iframe>
<script>
// Once the test says so, the page goes on to another site's page.
(function poll() {
  fetch("/__asset/leave.txt", {cache: "no-store"}).then(function (r) { return r.text(); }).then(function (t) {
    if (t === "go") location.href = "http://%s/next.html"; else setTimeout(poll, 250);
  }, function () { setTimeout(poll, 250); });
})();
</script>""" % (left + linux_program.CUTOUT[0] - flash.EMBED[0], top + linux_program.CUTOUT[1] - flash.EMBED[1],
                width, height, frame_host, next_host)
        page = flash.page(embed(steps, src="/__asset/net.swf") + stage_extra).replace(
            '<meta charset="utf-8">', '<meta charset="utf-8">' + HOSTILE_FIRST_SCRIPT)
        assets = {"net.swf": (SWF_TYPE, self.movie),
                  "popup.html": ("text/html", probe_page("popup"), ["Cache-Control: no-store"])}
        running = self.start(page, hosts=hosts, assets=assets,
                             tunnels={(S1, 843): s1_policy.address, (S1, GAME_PORT): s1_echo.address})
        proxy = running.proxy
        got = wait_step(proxy, len(steps), timeout=net.FIRST_FRAME_TIMEOUT + net.STEPS_TIMEOUT)

        with self.subTest("the movie plays under the page's wrappers"):
            echoed(self, got[0], hello, "the socket")
            self.assertEqual(got[1][-1]["ev"], "complete", got[1])
            self.assertEqual(got[1][-1]["text"], RANKING)
            self.assertIn("held", events(got[2]))
        time.sleep(1.5)
        leaks = sorted({(r["via"], r["text"]) for r in reports(proxy, "leak")})
        with self.subTest("no performance entry of the page's shows the token"):
            self.assertEqual([text for via, text in leaks if via == "performance entries"], [])
        with self.subTest("no wrapper of the page's saw the token"):
            self.assertEqual([leak for leak in leaks if leak[0] != "performance entries"], [])
            calls = reports(proxy, "hostile-calls")
            self.assertTrue(calls, "the hostile script did not run")
            seen = {k: int(v) for k, v in calls[-1].items() if k not in ("call", "r")}
            print("the page's wrappers ran: %s" % ", ".join("%s %d" % kv for kv in sorted(seen.items())))
            # They were in the way: the page's own reports and the
            # emulator's calls went through them.
            for via in ("Array push", "Array join", "encodeURIComponent", "fetch", "fetch set",
                        "WebSocket", "WebSocket set", "Promise then"):
                self.assertGreater(seen.get(via, 0), 0, via)

        def assertProbesRefused(results, what):
            print("%s: %s" % (what, "; ".join("%s: %s" % kv for kv in sorted(results.items()))))
            for name in PROBES:
                self.assertIn(name, results, what)
            for name, result in results.items():
                if name in ("handler", "websocket"):
                    continue
                self.assertFalse(result.startswith("200"), "%s, %s: %s" % (what, name, result))
            self.assertNotEqual(results.get("post", "").split(" ")[0], "answered", (what, results))
            self.assertNotIn("websocket-open", results, what)

        def probes(call, host=HOST):
            return harness.wait_until(lambda: set(PROBES) <= set(probe_results(proxy, call, host))
                                      and probe_results(proxy, call, host), 30, what=call + "'s tries")

        with self.subTest("a frame of another site"):
            assertProbesRefused(probes("frame", frame_host), "the frame")
        with self.subTest("a window the page opens"):
            window_left, window_top, _, _ = running.x.geometry(running.window)
            harness.xdotool(running.xvfb.display, "mousemove", window_left + left + width // 2,
                            window_top + top + height // 2, "click", "1")
            probes("popup")
            time.sleep(1)
            assertProbesRefused(probe_results(proxy, "popup"), "the popup")

        # The page goes on to another site's page.
        first_page_connections = s1_echo.game_connections()
        proxy.assets["leave.txt"] = ("text/plain", "go", ["Cache-Control: no-store"])
        next_got = wait_step(proxy, len(next_steps), host=next_host,
                             timeout=net.FIRST_FRAME_TIMEOUT + net.STEPS_TIMEOUT)
        with self.subTest("the page the view shows next"):
            assertProbesRefused(probes("next", next_host), "the next page")
            # Its movie, on a host no policy names: nothing of the first
            # page's verdicts.
            self.assertRefused(next_got[0], "the next page's socket")
            self.assertRefused(next_got[1], "the next page's load")
        with self.subTest("the first page's connection closed with it"):
            self.assertEqual(len(first_page_connections), 2)
            self.assertTrue(first_page_connections[1].peer_closed.wait(10), "the held connection stayed open")
        with self.subTest("nothing more reached the servers"):
            self.assertEqual(len(s1_echo.game_connections()), 2)
            self.assertEqual(s1_echo.received(), hello)
            self.assertEqual(len(proxy.connects(S1, GAME_PORT)), 2)
            self.assertEqual(paths(proxy, API).count(RANKING_PATH), 1)
        self.assertTrue(running.prog.running)

    def test_a_page_that_blocks_the_programs_calls_learns_no_token(self):
        # A page whose Content-Security-Policy leaves the program's scheme
        # out of connect-src: the loader's calls are blocked (the emulator
        # with them), and the page hears of each blocked address through
        # securitypolicyviolation events. Those must not tell it the token,
        # nor its performance entries.
        csp = """<meta http-equiv="Content-Security-Policy" content="connect-src 'self' http: https:">
<script>
document.addEventListener("securitypolicyviolation", function (e) {
  flashReport({call: "csp", blocked: e.blockedURI, source: e.sourceFile, sample: e.sample,
               directive: e.violatedDirective});
});
addEventListener("load", function () { setTimeout(function () {
  performance.getEntries().forEach(function (entry) { flashReport({call: "performance", name: entry.name}); });
}, 5000); });
</script>"""
        page = flash.page(embed([], src="/__asset/net.swf")).replace('<meta charset="utf-8">',
                                                                      '<meta charset="utf-8">' + csp)
        running = self.start(page, assets={"net.swf": (SWF_TYPE, self.movie)})
        proxy = running.proxy
        harness.wait_until(lambda: reports(proxy, "csp") and reports(proxy, "performance"), 30,
                           what="the page's reports")
        time.sleep(2)
        seen = reports(proxy, "csp") + reports(proxy, "performance")
        print("what the page heard: %s" % sorted({r.get("blocked") or r.get("name") for r in seen}))
        for r in seen:
            for value in r.values():
                self.assertNotIn("token", value.lower(), r)

    def test_at_most_64_sockets_a_page(self):
        w = self.world
        policy_server, echo = stand_ins.PolicyServer(w, net.policy(ports="9339")), stand_ins.EchoServer(w)
        count, limit = 70, 64
        steps = [{"k": "hold", "host": HOST, "port": 9339}] * count
        page = flash.page(embed(steps, src="/__asset/net.swf", start="go") + net.GO_SCRIPT)
        running = self.start(page, assets={"net.swf": (SWF_TYPE, self.movie)},
                             tunnels={(HOST, 843): policy_server.address, (HOST, 9339): echo.address})
        proxy = running.proxy
        wait_step(proxy, -1, timeout=net.FIRST_FRAME_TIMEOUT)
        time.sleep(1)
        before = open_files(running.prog.pid)
        net.let_go(running)
        got = wait_step(proxy, count, timeout=count * 3.0)
        after = open_files(running.prog.pid)
        held = [i for i in range(count) if "held" in events(got.get(i, []))]
        self.assertEqual(held, list(range(limit)))
        for i in range(limit, count):
            with self.subTest(socket=i + 1):
                self.assertRefused(got.get(i, []), "socket %d" % (i + 1))
                self.assertIn("ioError", events(got[i]))
                self.assertIn("2031", [r for r in got[i] if r["ev"] == "ioError"][0].get("text", ""))
        self.assertEqual(len(echo.wait_for_connections(limit)), limit)
        self.assertEqual(len(proxy.connects(HOST, 9339)), limit)
        self.assertTrue(running.prog.running)
        # One connection a socket, and a few more at most.
        print("open files: %d before, %d with %d sockets open" % (before, after, limit))
        self.assertLessEqual(after - before, limit + 32)

    def test_a_socket_never_freezes_the_page(self):
        # The page's host: 843 takes the connection and never answers, nor
        # does the game's port. A requestAnimationFrame loop in the page
        # records the longest gap between frames once the movie's socket
        # step begins. A freeze detector, not a timing: the old build froze
        # the page for seconds; a generous 1 s bound.
        w = self.world
        silent_843, silent_port = stand_ins.SilentServer(w), stand_ins.SilentServer(w)
        frames = """<script>
var frameGap = {measuring: false, last: 0, longest: 0, frames: 0};
(function tick() {
  requestAnimationFrame(function (t) {
    if (frameGap.measuring) {
      if (frameGap.last) { frameGap.longest = Math.max(frameGap.longest, t - frameGap.last); frameGap.frames += 1; }
      frameGap.last = t;
    }
    tick();
  });
})();
var netGoAsked = netGo;
netGo = function () { var go = netGoAsked(); if (go) frameGap.measuring = true; return go; };
setInterval(function () {
  if (frameGap.measuring)
    flashReport({call: "frames", longest: Math.round(frameGap.longest), frames: frameGap.frames});
}, 250);
</script>"""
        steps = [net.sock(9400, [b"HELLO\n"]), net.sock(9401, [b"HELLO\n"], host=S1)]
        page = flash.page(embed(steps, src="/__asset/net.swf", start="go") + net.GO_SCRIPT + frames)
        running = self.start(page, assets={"net.swf": (SWF_TYPE, self.movie)},
                             tunnels={(HOST, 843): silent_843.address, (HOST, 9400): silent_port.address})
        proxy = running.proxy
        wait_step(proxy, -1, timeout=net.FIRST_FRAME_TIMEOUT)
        # Past the 3 s that 843 may take: the host is known, its port's own
        # policy not yet.
        time.sleep(4)
        net.let_go(running)
        got = wait_step(proxy, len(steps))
        time.sleep(1)
        measured = reports(proxy, "frames")
        self.assertTrue(measured, "no frames measured")
        longest = max(int(r["longest"]) for r in measured)
        print("longest gap between frames while the socket was made: %d ms (%s frames)"
              % (longest, max(int(r["frames"]) for r in measured)))
        self.assertLess(longest, 1000)
        # Made at once (the page's host gets every port while 843 has no
        # policy); it never stood: the port had no policy either.
        self.assertEqual(events(got[0])[0], "connect", got[0])
        self.assertEqual(events(got[0])[-1], "close", got[0])
        self.assertEqual([c.received for c in silent_port.connections], [POLICY_REQUEST])
        # A host without a policy, so not in the emulator's table: refused.
        self.assertRefused(got[1], "a host without a policy")
        self.assertTrue(running.prog.running)


def open_files(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


if __name__ == "__main__":
    unittest.main()
