"""What the benchmark scripts share: cleaning up what a run started, and
reading a process tree's memory from /proc. (Pixels off the X server and keys
through XTest: the harness's X11 connection, tests/e2e/x11.py.)"""

import os
import statistics

import harness  # tests/e2e, on the module path of every benchmark


def loader_source():
    """The program's Flash emulator loader (flash/loader.js), the script it
    injects into every page: a function of one settings object (see the
    file's head)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "flash",
                           "loader.js"), encoding="utf-8") as f:
        return f.read()


class Cleanups:
    """Stands in for the unittest.TestCase that the e2e harness cleans up
    through: runs the cleanups newest first, at the end of a `with` block."""

    def __init__(self):
        self.calls = []

    def addCleanup(self, fn, *args):
        self.calls.append((fn, args))

    def run(self):
        while self.calls:
            fn, args = self.calls.pop()
            try:
                fn(*args)
            except Exception:  # noqa: BLE001 - best effort, as unittest does
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.run()
        return False


def session_pids(sid):
    """Every process of a session: the program started as its leader and the
    WebKit processes under it."""
    return [pid for pid, fields in harness.process_stats().items() if int(fields[3]) == sid]


def smaps_kib(pid, field):
    """One field of a process's /proc/PID/smaps_rollup ("Pss",
    "Private_Dirty", ...), in KiB (0 when it is gone)."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    """Proportional set size of one process, in KiB (0 when it is gone)."""
    return smaps_kib(pid, "Pss")


def session_pss_kib(sid):
    return sum(pss_kib(pid) for pid in session_pids(sid))


def summary(values, fmt):
    """Median (min..max) of values, each written with fmt; "-" for none."""
    if not values:
        return "-"
    return "%s (%s..%s)" % (fmt % statistics.median(values), fmt % min(values), fmt % max(values))
