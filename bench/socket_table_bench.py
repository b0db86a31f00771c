#!/usr/bin/env python3
"""The emulator's socket table and a socket's open, one build beside another.

    python3 bench/socket_table_bench.py [--runs N] [--only memory|frames] [--cases A,B]
        [--baseline BASELINE_BINARY] BINARY

Each launch plays the tests' network movie (tests/e2e/game_network/Main.hx,
built here with haxe) on the tests' page, as tests/e2e/test_game_network.py
serves it: from the harness's proxy, the game's servers stand-ins
(demo/stand_ins.py) behind its CONNECT tunnels. Nothing leaves the machine.

memory  The tree's PSS (the program and the WebKit processes under it) with
        the movie playing, no socket open, and its private dirty memory
        (what another program's sharing the same libraries does not move, as
        it moves PSS), on a page that names
          few    one more host in its flashvars, whose 843 policy grants the
                 movie's domain to-ports="8001-8003";
          every  one more host, whose policy grants to-ports="*";
          none   no other host;
        the page's own host always with a policy granting one port. Sampled
        SETTLE s after the movie's first report, SAMPLES times 1 s apart (the
        median of those is the run's figure). The page also reports how many
        entries the emulator's socketProxy table has. Per host: a case's
        private dirty memory minus "none"'s of the same run and program; PSS
        is given apart for runs alone and runs beside another program's
        WebKit web process (from the sampling's start to its end), and per
        host as the difference of those medians.
frames  The longest gap between the page's requestAnimationFrame frames
        around a socket open: the movie plays with start="go", the page
        animating; GO_AFTER s after its first report the movie is let go and
        opens a socket to the page's host; the gap is the longest from then
        until 1 s after its step has ended (its own events), and when it
        ended, against the longest in the 3 s before, with no open, in the
        same launch; and the time from exec to the movie's first report
        (the emulator may wait for the policies asked ahead). Cases:
          silent     843 takes the connection and never answers
                     (stand_ins.SilentServer); the game's port answers the
                     policy itself and echoes;
          all-silent 843 and the game's port both silent: no policy at all;
          refusing   843's policy names another domain, not the movie's;
          allowing   843's policy allows the port (asked ahead of time, as
                     the page loads, where the build does that); echoes.

--cases picks some of a mode's cases (the per-host rows need "none").
--baseline runs another build (the build before, say) beside BINARY: in each
run, each case launches both, the first of the two alternating run by run.
Prints medians (min..max); asserts nothing.
"""

import argparse
import html
import os
import statistics
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
import linux_program  # noqa: E402
import stand_ins  # noqa: E402  (demo/stand_ins.py: the harness puts demo/ on the module path)
import test_flash_emulator as flash  # noqa: E402
import test_game_network as net  # noqa: E402
from bench_common import Cleanups, session_pids, session_pss_kib, smaps_kib, summary  # noqa: E402
from linux_program import HOST  # noqa: E402

GAME_PORT = 9339
FEW_HOST, FEW_PORTS = "few.example", "8001-8003"
EVERY_HOST = "every.example"
MEMORY_CASES = [("few", FEW_HOST, FEW_PORTS), ("every", EVERY_HOST, "*"), ("none", None, None)]
FRAME_CASES = ["silent", "all-silent", "refusing", "allowing"]
SETTLE = 8.0  # seconds after the movie's first report before PSS is sampled
SAMPLES = 5
GO_AFTER = 4.0  # seconds the page animates before the movie is let go
BEFORE_MS = 3000  # the window before the go: no open

# After the stage's script (flash.page), so that it sees flashReport: the
# page's clock at each animation frame, when the go came, the movie's
# events; the table's size at the movie's first report; once the movie has
# finished its steps and 1 s more, the longest gaps.
PROBE = """<script>
var benchFrames = [], benchGo = null, benchEvents = [], pageFlashReport = flashReport;
(function frame() {
  var now = performance.now();
  benchFrames.push(now);
  if (benchGo === null && typeof netReady !== "undefined" && netReady) benchGo = now;
  requestAnimationFrame(frame);
})();
// The longest gap between frames in [from, to], and when it ended.
function benchLongestGap(from, to) {
  var longest = 0, at = null;
  for (var i = 1; i < benchFrames.length; i++) {
    var gap = benchFrames[i] - benchFrames[i - 1];
    if (benchFrames[i] > from && benchFrames[i - 1] < to && gap > longest) {
      longest = gap;
      at = benchFrames[i];
    }
  }
  return [longest, at];
}
flashReport = function (fields) {
  pageFlashReport(fields);
  if (fields.call !== "net") return;
  var now = performance.now();
  if (benchGo !== null)
    benchEvents.push(fields.step + ":" + fields.ev + "@" + Math.round(now - benchGo));
  if (fields.ev === "ready") {
    var config = window.RufflePlayer && window.RufflePlayer.config;
    var table = config && config.socketProxy;
    pageFlashReport({call: "table", entries: table ? table.length : -1});
  }
  if (fields.ev === "finished" && benchGo !== null) setTimeout(function () {
    var around = benchLongestGap(benchGo, now + 1000);
    pageFlashReport({call: "frames", before: benchLongestGap(benchGo - %(before)d, benchGo)[0],
                     around: around[0], ended: around[1] - benchGo, took: now - benchGo,
                     events: benchEvents.join(" ")});
  }, 1000);
};
</script>
</body>""" % {"before": BEFORE_MS}


def movie():
    with tempfile.TemporaryDirectory(prefix="vellmir-bench-") as folder:
        built = net.build_movie(folder)
    if built is None:
        raise SystemExit("no haxe to build the movie")
    return built


def page(steps, start, named_host=None, extra=""):
    """The tests' page with the movie, its flashvars naming named_host."""
    embed = net.embed(steps, start)
    if named_host:
        embed = embed.replace('flashvars="', 'flashvars="%s&amp;'
                              % html.escape(urllib.parse.urlencode({"server": named_host})), 1)
    text = flash.page(embed + extra)
    return text[:text.rindex("</body>")] + PROBE + text[text.rindex("</body>") + 7:]


def launch(cleanups, world, binary, movie_bytes, page_text, tunnels):
    """The program playing the movie, once the movie has reported; and how
    long that took from exec, in s."""
    proxy = world.proxy(HOST, page=page_text, tunnels=tunnels,
                        assets={"net.swf": ("application/x-shockwave-flash", movie_bytes)})
    start = time.monotonic()
    running = linux_program.Running(cleanups, world=world, proxy=proxy, executable=binary)
    harness.wait_until(lambda: net.by_step(running).get(-1), net.FIRST_FRAME_TIMEOUT,
                       what="the movie's first report")
    return running, time.monotonic() - start


def other_web_processes(sid):
    """WebKit web processes outside the session: another program sharing
    the libraries' pages lowers the tree's PSS."""
    def named(pid):
        try:
            with open("/proc/%d/comm" % pid) as f:
                return f.read().strip() == "WebKitWebProces"
        except OSError:
            return False
    return sum(1 for pid, fields in harness.process_stats().items()
               if int(fields[3]) != sid and named(pid))


def memory_run(binary, movie_bytes, case):
    """The tree's PSS (MiB) and the table's size, the page naming case's host."""
    _, host, ports = case
    with Cleanups() as cleanups:
        world = harness.World(cleanups, prefix="vellmir-bench-")
        own = stand_ins.PolicyServer(world, net.policy(HOST, str(GAME_PORT)))
        tunnels = {(HOST, 843): own.address}
        if host:
            tunnels[(host, 843)] = stand_ins.PolicyServer(world, net.policy(HOST, ports)).address
        running, _ = launch(cleanups, world, binary, movie_bytes, page([], "auto", host), tunnels)
        entries = harness.wait_until(lambda: flash.reports(running, "table"), 30,
                                     what="the table's size")[0]["entries"]
        time.sleep(SETTLE)
        pss, dirty, others = [], [], []
        for _ in range(SAMPLES):
            sid = running.prog.pid
            others.append(other_web_processes(sid))
            pss.append(session_pss_kib(sid) / 1024)
            dirty.append(sum(smaps_kib(pid, "Private_Dirty") for pid in session_pids(sid)) / 1024)
            time.sleep(1)
        # Alone, beside another program throughout, or both by turns.
        sharing = "alone" if max(others) == 0 else "beside" if min(others) > 0 else "mixed"
        return {"pss": statistics.median(pss), "dirty": statistics.median(dirty),
                "entries": int(entries), "sharing": sharing}


def frames_run(binary, movie_bytes, case):
    """The longest frame gaps (ms) around the movie's socket open and before it."""
    with Cleanups() as cleanups:
        world = harness.World(cleanups, prefix="vellmir-bench-")
        if case == "all-silent":
            game = stand_ins.SilentServer(world)
        else:
            game = stand_ins.EchoServer(world, policy=net.policy(HOST, str(GAME_PORT)))
        if case in ("silent", "all-silent"):
            on_843 = stand_ins.SilentServer(world)
        elif case == "refusing":
            on_843 = stand_ins.PolicyServer(world, net.policy(net.OTHER_HOST, str(GAME_PORT)))
        else:
            on_843 = stand_ins.PolicyServer(world, net.policy(HOST, str(GAME_PORT)))
        steps = [net.sock(GAME_PORT, [b"HELLO\n"])]
        tunnels = {(HOST, 843): on_843.address, (HOST, GAME_PORT): game.address}
        running, ready = launch(cleanups, world, binary, movie_bytes,
                                page(steps, "go", extra=net.GO_SCRIPT), tunnels)
        time.sleep(GO_AFTER)
        net.let_go(running)
        got = harness.wait_until(lambda: flash.reports(running, "frames"), 60,
                                 what="the page's frames")[0]
        return {"ready": ready, "before": float(got["before"]), "around": float(got["around"]),
                "ended": float(got["ended"]), "took": float(got["took"]), "events": got["events"],
                "echoed": case != "all-silent" and game.received() == b"HELLO\n"}


def paired(runs, key, case, against):
    """Per run, a case's figure minus another case's, of one program."""
    return [a[key] - b[key] for a, b in zip(runs[case], runs[against])]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--baseline", help="another build of the program, run beside it")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", choices=["memory", "frames"])
    parser.add_argument("--cases", help="only these cases, comma-separated (silent,refusing,...)")
    args = parser.parse_args()
    wanted = args.cases.split(",") if args.cases else None
    chosen = lambda cases: [c for c in cases if wanted is None or c in wanted]  # noqa: E731
    programs = [("program", os.path.abspath(args.binary))]
    if args.baseline:
        programs.append(("baseline", os.path.abspath(args.baseline)))
    movie_bytes = movie()
    modes = []
    if args.only in (None, "memory"):
        modes.append(("memory", memory_run, chosen([c[0] for c in MEMORY_CASES]),
                      {c[0]: c for c in MEMORY_CASES}))
    if args.only in (None, "frames"):
        modes.append(("frames", frames_run, chosen(FRAME_CASES), {c: c for c in FRAME_CASES}))
    results = {(mode, p, c): [] for mode, _, cases, _ in modes for p, _ in programs for c in cases}
    for i in range(args.runs):
        order = programs if i % 2 == 0 else programs[::-1]
        for mode, run, cases, arg in modes:
            for case in cases:
                for name, binary in order:
                    result = run(binary, movie_bytes, arg[case])
                    results[(mode, name, case)].append(result)
                    print("run %d, %s %s, %s: %s" % (i + 1, mode, case, name, result),
                          file=sys.stderr, flush=True)

    print("runs: %d, binary: %s%s" % (args.runs, args.binary,
                                      ", baseline: %s" % args.baseline if args.baseline else ""))
    names = [p for p, _ in programs]
    print("%-50s %s" % ("", "".join("%-28s" % n for n in names)))

    def row(label, cells):
        print("%-50s %s" % (label, "".join("%-28s" % c for c in cells)))
    for mode, _, cases, _ in modes:
        got = {(p, c): results[(mode, p, c)] for p in names for c in cases}
        if mode == "memory":
            # PSS only from runs alike in sharing: another program's WebKit
            # lowers it by some 70 MiB.
            for case in cases:
                for sharing in ("alone", "beside"):
                    row("PSS of the tree, %s, %s, MiB" % (case, sharing),
                        [summary([r["pss"] for r in got[(p, case)] if r["sharing"] == sharing],
                                 "%.1f") for p in names])
                row("  private dirty memory of the tree, MiB",
                    [summary([r["dirty"] for r in got[(p, case)]], "%.1f") for p in names])
                row("  socketProxy entries", [summary([r["entries"] for r in got[(p, case)]], "%d")
                                              for p in names])
            for case in (cases[:-1] if "none" in cases else []):
                for sharing in ("alone", "beside"):
                    cells = []
                    for p in names:
                        a, b = ([r["pss"] for r in got[(p, c)] if r["sharing"] == sharing]
                                for c in (case, "none"))
                        cells.append("%+.1f" % (statistics.median(a) - statistics.median(b))
                                     if a and b else "-")
                    row("the %s host against none, PSS, %s, MiB" % (case, sharing), cells)
                row("the %s host against none, private dirty, MiB" % case,
                    [summary(paired({c: got[(p, c)] for c in cases}, "dirty", case, "none"),
                             "%+.1f") for p in names])
        else:
            for case in cases:
                row("longest frame gap, %s: around the open, ms" % case,
                    [summary([r["around"] for r in got[(p, case)]], "%.0f") for p in names])
                row("  it ended, ms after the go",
                    [summary([r["ended"] for r in got[(p, case)]], "%.0f") for p in names])
                row("  the 3 s before, no open, ms",
                    [summary([r["before"] for r in got[(p, case)]], "%.0f") for p in names])
                row("  go -> the movie's steps done, ms",
                    [summary([r["took"] for r in got[(p, case)]], "%.0f") for p in names])
                row("  exec -> the movie's first report, s",
                    [summary([r["ready"] for r in got[(p, case)]], "%.2f") for p in names])
                row("  echoed, runs",
                    ["%d of %d" % (sum(r["echoed"] for r in got[(p, case)]), len(got[(p, case)]))
                     for p in names])
            for p in names:
                for case in cases:
                    print("%s, %s, the movie's events (last run): %s"
                          % (p, case, got[(p, case)][-1]["events"]))


if __name__ == "__main__":
    main()
