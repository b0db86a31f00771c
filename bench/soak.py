"""A long run of the program under steady hotkey use, under the end-to-end
harness (Xvfb, the local test-page proxy). Prints a report; asserts nothing.

F1 every --f1-every seconds (held 30 ms, XTest as xdotool sends it) and F2
every --f2-every seconds, for --minutes, on the test page or, with --demo
MOVIE, on the demo game playing that movie. Counted: toggleSound reports (on
the demo, the movie's reports of its sound switching) against F1 presses;
for F2, a marker file put into the cache folder before each press and gone
by the next one. Compared between the start (after --warmup seconds)
and the end (after a quiet second): PSS of the process tree, threads and open
files of each process, and the UI process's CPU time.

The tree's PSS is also sampled every 2 s. While a game plays, the web
process's memory swings by tens of MiB from one second to the next (its
frames, its garbage), so two samples cannot show a trend of a few per cent;
what a leak raises is the floor under the swings. So the report gives each
minute's lowest, median and highest sample, and the lowest of the first third
of the soak against the lowest of the last third (the garbage collector's
saw-tooth takes two to three minutes here, so each third of a ten-minute soak
holds a trough), with the least-squares trend of all samples.

For a long soak (an hour), --floor-after MINUTES leaves a warm-up out and
gives, for the tree and for each of its processes, the floor of every ten
minutes after it and the floor's least-squares growth in MiB an hour. With
--demo, the demo's own servers answer (its scores socket, its picture host)
and the page reports the emulator's WebAssembly memory (and the JavaScript
heap, where WebKit tells it) every minute. --samples FILE keeps every sample.

  python3 bench/soak.py build/bench/vellmir [--minutes 10] [--demo build/bench/demo/demo.swf]
                        [--no-keys] [--floor-after 10] [--samples soak.csv]
"""

import argparse
import contextlib
import math
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import demo_game  # noqa: E402
import harness  # noqa: E402
from bench_common import Cleanups, pss_kib, session_pids, smaps_kib  # noqa: E402
from e2e_bench import bench_world, comm, cpu_seconds  # noqa: E402
from program_facts import HOST  # noqa: E402

# Put first into the demo's page, before the emulator loads: keeps every
# WebAssembly memory an instance exports and reports their size (and the
# JavaScript heap, where the engine tells it; -1 where not) every minute.
MEMORY_REPORTER = """<script>
(function () {
  var memories = [];
  function keep(result) {
    var instance = result && (result.instance || result);
    var memory = instance && instance.exports && instance.exports.memory;
    if (memory instanceof WebAssembly.Memory && memories.indexOf(memory) < 0) memories.push(memory);
    return result;
  }
  var instantiate = WebAssembly.instantiate, streaming = WebAssembly.instantiateStreaming;
  WebAssembly.instantiate = function () {
    return instantiate.apply(WebAssembly, arguments).then(keep);
  };
  if (streaming) {
    WebAssembly.instantiateStreaming = function () {
      return streaming.apply(WebAssembly, arguments).then(keep);
    };
  }
  setInterval(function () {
    var bytes = 0;
    memories.forEach(function (m) { bytes += m.buffer.byteLength; });
    var heap = performance.memory ? performance.memory.usedJSHeapSize : -1;
    new Image().src = "/__report?call=memory&wasm=" + bytes + "&memories=" + memories.length +
      "&heap=" + heap + "&r=" + Math.random();
  }, 60000);
})();
</script>"""


def count_entries(path):
    try:
        return len(os.listdir(path))
    except OSError:
        return 0


def private_kib(pid):
    """Memory of one process that it has written itself and no other process
    shares (its heap, its stacks, its copies of libraries' data), in KiB.
    Unlike PSS, or private memory with the clean pages counted, it does not
    move when another program maps the same libraries or lets go of them."""
    return smaps_kib(pid, "Private_Dirty")


@contextlib.contextmanager
def demo_world(movie, score_reports=True):
    """As bench_world, for the demo game: its page (with MEMORY_REPORTER), and
    its movie and servers on their hosts, as the end-to-end tests run them.
    Without score_reports, the page does not pass on the movie's score,
    which it reports every second: a request a second is the harness's own
    load."""
    with open(movie, "rb") as f:
        movie_bytes = f.read()
    page = demo_game.page()
    if not score_reports:
        call = "  pageGameState(event, x, y, score, best, soundOn);\n  new Image()"
        assert page.count(call) == 1
        page = page.replace(call, call.replace("new Image()", 'if (event !== "score") new Image()'))
    head = '<meta charset="utf-8">'
    assert page.count(head) == 1
    page = page.replace(head, head + MEMORY_REPORTER)
    with Cleanups() as case:
        world = harness.World(case, prefix="vellmir-bench-")
        xvfb = world.xvfb()
        servers = demo_game.serve.GameServers(HOST, movie_bytes, world,
                                              movie_headers=demo_game.MOVIE_HEADERS)
        proxy = world.proxy(HOST, page=page, tunnels=servers.tunnels, hosts=servers.hosts)
        yield world, xvfb, proxy, world.x11(xvfb.display)


def memory_by_process(sid):
    """PSS and private dirty memory of each kind of process of the session, by
    name, in MiB: {name: pss}, {name: private}."""
    pss, private = {}, {}
    for pid in session_pids(sid):
        name = comm(pid)
        pss[name] = pss.get(name, 0.0) + pss_kib(pid) / 1024
        private[name] = private.get(name, 0.0) + private_kib(pid) / 1024
    return pss, private


def tree_state(sid):
    """Per process of the session: name, PSS KiB, threads, open files,
    private KiB."""
    state = {}
    for pid in session_pids(sid):
        state[pid] = (comm(pid), pss_kib(pid), count_entries("/proc/%d/task" % pid),
                      count_entries("/proc/%d/fd" % pid), private_kib(pid))
    return state


def trend(samples):
    """Least-squares slope of (t, value) samples, in value units per second."""
    n = len(samples)
    mean_t = sum(t for t, _ in samples) / n
    mean_v = sum(v for _, v in samples) / n
    spread = sum((t - mean_t) ** 2 for t, _ in samples)
    return sum((t - mean_t) * (v - mean_v) for t, v in samples) / spread if spread else 0.0


def percent(part, whole):
    return 100.0 * part / whole if whole else float("nan")


def describe_samples(samples, duration):
    """Per minute: lowest, median and highest PSS sample; then the floor's
    growth from the first third of the soak to the last, and the trend."""
    lines = []
    minutes = math.ceil(duration / 60)
    for m in range(minutes):
        values = sorted(v for t, v in samples if m * 60 <= t < (m + 1) * 60)
        if values:
            lines.append("    minute %2d: %.0f / %.0f / %.0f MiB" % (
                m + 1, values[0], values[len(values) // 2], values[-1]))
    first = [v for t, v in samples if t < duration / 3]
    last = [v for t, v in samples if t >= duration * 2 / 3]
    if first and last:
        floor0, floor1 = min(first), min(last)
        lines.append("  PSS floor of the tree (lowest sample), first third -> last third: "
                     "%.1f -> %.1f MiB (%+.2f %%)"
                     % (floor0, floor1, percent(floor1 - floor0, floor0)))
    if len(samples) > 2:
        slope = trend(samples)
        mean = sum(v for _, v in samples) / len(samples)
        lines.append("  PSS trend of the tree, least squares over %d samples: %+.1f MiB over "
                     "the soak (%+.2f %% of its mean)"
                     % (len(samples), slope * duration, percent(slope * duration, mean)))
    return "\n".join(lines)


def floors(samples, after, duration, window=600.0):
    """The floor (lowest sample) of each `window` seconds from `after` on, and
    the least-squares growth of those floors in value units an hour."""
    lows = []
    start = after
    while start + window <= duration + 1.0:
        values = [v for t, v in samples if start <= t < start + window]
        if values:
            lows.append((start + window / 2, min(values)))
        start += window
    return lows, trend(lows) * 3600 if len(lows) > 1 else float("nan")


def describe_floors(series, after, duration):
    """series: name -> [(t, MiB)]. One line a series: its floors and growth."""
    lines = ["  floors of every 10 min from minute %.0f on, and their growth:" % (after / 60)]
    for name, samples in series.items():
        lows, growth = floors(samples, after, duration)
        lines.append("    %-31s %s MiB: %+.1f MiB/hour" % (
            name, " ".join("%.0f" % v for _, v in lows), growth))
    return "\n".join(lines)


def describe(state):
    return ", ".join("%s(%d) PSS %.1f MiB private dirty %.1f MiB %d threads %d fds"
                     % (name, pid, pss / 1024, private / 1024, threads, fds)
                     for pid, (name, pss, threads, fds, private) in sorted(state.items()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--minutes", type=float, default=10.0)
    ap.add_argument("--f1-every", type=float, default=0.2)
    ap.add_argument("--f2-every", type=float, default=10.0)
    ap.add_argument("--warmup", type=float, default=10.0)
    ap.add_argument("--demo", metavar="MOVIE", help="play the demo game with this movie")
    ap.add_argument("--no-keys", action="store_true", help="press neither F1 nor F2")
    ap.add_argument("--no-score-reports", action="store_true",
                    help="the demo's page passes on no score (a request a second)")
    ap.add_argument("--floor-after", type=float, metavar="MINUTES",
                    help="floors of every ten minutes after this warm-up, and their growth")
    ap.add_argument("--samples", metavar="FILE", help="write every sample here (CSV)")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)

    world_of = ((lambda: demo_world(args.demo, not args.no_score_reports)) if args.demo
                else bench_world)
    with world_of() as (world, xvfb, proxy, x):
        if args.demo:
            def f1_reports():
                return [q for q in proxy.reports("gameState") if q["event"] == "sound"]
        else:
            f1_reports = proxy.reports
        env = world.env(display=xvfb.display, proxy=proxy)
        cache = os.path.join(env["XDG_CACHE_HOME"], "vellmir")
        prog = world.start([binary], env)
        window = x.wait_for_window(prog.pid)
        proxy.wait_for_reports(1, call="loaded", timeout=60)
        if args.demo:
            harness.wait_until(lambda: any(q["event"] == "ready" for q in proxy.reports("gameState")),
                               timeout=120, what="the demo game")
        harness.wait_until(lambda: x.focus_is_within(window), what="focus")

        if not args.no_keys:
            # One F1 and one F2 first, so that what they set up once is there.
            x.fake_key("F1", True)
            time.sleep(0.03)
            x.fake_key("F1", False)
            x.fake_key("F2", True)
            time.sleep(0.03)
            x.fake_key("F2", False)
        time.sleep(args.warmup)
        f1_before = len(f1_reports())
        start = tree_state(prog.pid)
        cpu_start = cpu_seconds(prog.pid)
        print("start: " + describe(start), flush=True)

        t0 = time.monotonic()
        duration = args.minutes * 60
        f1_sent = f2_sent = f2_seen = 0
        marker = None
        next_f1, next_f2, next_note = t0, t0 + args.f2_every / 2, t0 + 60
        if args.no_keys:
            next_f1 = next_f2 = math.inf
        samples, by_process, private_by_process, next_sample = [], [], [], t0
        page_memory = []  # (t, the page's latest memory report), once a minute
        while True:
            now = time.monotonic()
            if now - t0 >= duration:
                break
            if now >= next_f2:
                if marker is not None and not os.path.exists(marker):
                    f2_seen += 1
                os.makedirs(cache, exist_ok=True)
                marker = os.path.join(cache, "soak-marker-%d" % f2_sent)
                open(marker, "w").close()
                x.fake_key("F2", True)
                time.sleep(0.03)
                x.fake_key("F2", False)
                f2_sent += 1
                next_f2 += args.f2_every
            elif now >= next_f1:
                x.fake_key("F1", True)
                time.sleep(0.03)
                x.fake_key("F1", False)
                f1_sent += 1
                next_f1 += args.f1_every
            else:
                time.sleep(max(0.0, min(next_f1, next_f2, next_sample) - now))
            if now >= next_sample:
                next_sample += 2.0
                pss, private = memory_by_process(prog.pid)
                by_process.append((now - t0, pss))
                private_by_process.append((now - t0, private))
                samples.append((now - t0, sum(pss.values())))
            if now >= next_note:
                next_note += 60
                pids = session_pids(prog.pid)
                reports = proxy.reports("memory")
                if reports:
                    page_memory.append((now - t0, {k: int(reports[-1][k])
                                                   for k in ("wasm", "memories", "heap")}))
                print("  %.0f s: F1 %d pressed, %d reported; PSS %.1f MiB, private dirty %.1f MiB%s" % (
                    now - t0, f1_sent, len(f1_reports()) - f1_before,
                    sum(pss_kib(pid) for pid in pids) / 1024,
                    sum(private_kib(pid) for pid in pids) / 1024,
                    "; WebAssembly %.1f MiB" % (page_memory[-1][1]["wasm"] / 1048576)
                    if page_memory else ""), flush=True)

        # Every press reported, or none more for 5 s.
        last, changed = -1, time.monotonic()
        while len(f1_reports()) - f1_before < f1_sent and time.monotonic() - changed < 5.0:
            if len(f1_reports()) != last:
                last, changed = len(f1_reports()), time.monotonic()
            time.sleep(0.05)
        reported = len(f1_reports()) - f1_before
        if marker is not None:
            harness.wait_until(lambda: not os.path.exists(marker), timeout=30, what="last F2")
            f2_seen += 1
        time.sleep(1.0)
        end = tree_state(prog.pid)
        cpu_end = cpu_seconds(prog.pid)
        x.request_close(window)
        status = prog.wait(60)

    print("end:   " + describe(end))
    pss0 = sum(s[1] for s in start.values())
    pss1 = sum(s[1] for s in end.values())
    print("## Soak, %.1f min: F1 every %.1f s, F2 every %.0f s" % (args.minutes, args.f1_every,
                                                                  args.f2_every))
    print("  F1: %d pressed, %d toggleSound reported, %d lost" % (f1_sent, reported,
                                                                  f1_sent - reported))
    print("  F2: %d pressed, %d cleared their marker, %d lost" % (f2_sent, f2_seen,
                                                                  f2_sent - f2_seen))
    print("  PSS of the process tree: %.1f -> %.1f MiB (%+.2f %%)"
          % (pss0 / 1024, pss1 / 1024, 100.0 * (pss1 - pss0) / pss0 if pss0 else float("nan")))
    print("  PSS of the process tree every 2 s, per minute lowest / median / highest:")
    print(describe_samples(samples, duration))
    names = sorted({name for _, tree in by_process for name in tree})
    if args.floor_after is not None:
        series = {"tree": samples}
        for name in names:
            series[name] = [(t, tree.get(name, 0.0)) for t, tree in by_process]
        series["tree, private dirty"] = [(t, sum(tree.values())) for t, tree in private_by_process]
        for name in names:
            series[name + ", private dirty"] = [(t, tree.get(name, 0.0)) for t, tree in private_by_process]
        if page_memory:
            series["WebAssembly memory"] = [(t, q["wasm"] / 1048576) for t, q in page_memory]
            heaps = [q["heap"] for _, q in page_memory if q["heap"] >= 0]
            print("  WebAssembly memories: %d; JavaScript heap: %s" % (
                page_memory[-1][1]["memories"],
                "%.1f -> %.1f MiB" % (heaps[0] / 1048576, heaps[-1] / 1048576) if heaps
                else "not told by the engine"))
        print(describe_floors(series, args.floor_after * 60, duration))
    if args.samples:
        with open(args.samples, "w") as f:
            f.write("seconds,tree,%s,%s\n" % (",".join(names),
                                               ",".join(n + " private dirty" for n in names)))
            for (t, tree), (_, private) in zip(by_process, private_by_process):
                f.write("%.1f,%.1f,%s,%s\n" % (
                    t, sum(tree.values()), ",".join("%.1f" % tree.get(n, 0.0) for n in names),
                    ",".join("%.1f" % private.get(n, 0.0) for n in names)))
    own0 = sum(s[4] for s in start.values())
    own1 = sum(s[4] for s in end.values())
    print("  private dirty memory of the process tree: %.1f -> %.1f MiB (%+.2f %%)"
          % (own0 / 1024, own1 / 1024, 100.0 * (own1 - own0) / own0 if own0 else float("nan")))
    for label, index in (("threads", 2), ("open files", 3)):
        print("  %s: %s" % (label, ", ".join(
            "%s %d -> %s" % (start[pid][0], start[pid][index],
                             end[pid][index] if pid in end else "gone")
            for pid in sorted(start))))
    print("  UI process CPU over the soak: %.1f s (%.1f %% of a core)"
          % (cpu_end - cpu_start, 100.0 * (cpu_end - cpu_start) / duration))
    print("  exit status %d" % status)


if __name__ == "__main__":
    main()
