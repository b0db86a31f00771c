"""A game page may not drop files on the player: whatever starts a download
(a link with `download`, an attachment in a frame, an attachment at the top),
nothing lands in HOME or the XDG folders, and the game goes on playing."""

import os
import time
import unittest

import harness
from linux_program import GAME_PATH, HOST, Running, require_binary

NO_STORE = ["Cache-Control: no-store"]
ATTACHMENT = NO_STORE + ["Content-Disposition: attachment; filename=\"%s\""]

# How the page tries, the file it offers, and how the proxy serves it:
# (asset name, content type, extra header lines, script that starts it).
ATTEMPTS = [
    ("linked.desktop", "application/x-desktop", NO_STORE,
     'var a = document.createElement("a"); a.href = "/__asset/linked.desktop";'
     ' a.download = "linked.desktop"; document.body.appendChild(a); a.click();'),
    ("framed.bin", "application/octet-stream",
     [h.replace("%s", "framed.bin") for h in ATTACHMENT],
     'var f = document.createElement("iframe"); f.src = "/__asset/framed.bin";'
     ' document.body.appendChild(f);'),
    # Shown as text if it were not an attachment: only the header makes it one.
    ("top.txt", "text/plain", [h.replace("%s", "top.desktop") for h in ATTACHMENT],
     'location.href = "/__asset/top.txt";'),
]


def marker(name):
    return "vellmir-dropped-" + name


def payload(name):
    return ("[Desktop Entry]\nType=Application\nName=%s\nExec=/bin/false\n"
            % marker(name)).encode()


def files_under(*folders):
    """Every file below the folders: {path: bytes}."""
    found = {}
    for folder in folders:
        for parent, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(parent, name)
                try:
                    with open(path, "rb") as f:
                        found[path] = f.read()
                except OSError:
                    found[path] = b""
    return found


def page_with(scripts):
    """The test page, running each script in turn, a second apart, once loaded."""
    steps = "".join('  setTimeout(function () { %s }, %d);\n' % (script, 1000 * (i + 1))
                    for i, script in enumerate(scripts))
    return harness.TEST_PAGE.replace(
        '<script>', '<script>\nwindow.addEventListener("load", function () {\n%s});\n' % steps,
        1)


@require_binary
class DownloadTest(unittest.TestCase):
    def test_no_way_of_starting_a_download_drops_a_file(self):
        world = harness.World(self)
        assets = {name: (ctype, payload(name), headers)
                  for name, ctype, headers, _ in ATTEMPTS}
        proxy = world.proxy(HOST, page=page_with([a[3] for a in ATTEMPTS]),
                            assets=assets)
        run = Running(self, world=world, proxy=proxy)
        for name, _, _, _ in ATTEMPTS:
            with self.subTest(asset=name):
                proxy.wait_for_requests(harness.ASSET_PATH + name)
        # Time for a download to be written, were one let through.
        time.sleep(3)
        folders = [run.env["HOME"], run.env["XDG_RUNTIME_DIR"]]
        dropped = {path: name for path, data in files_under(*folders).items()
                   for name, _, _, _ in ATTEMPTS
                   if marker(name).encode() in data or name in os.path.basename(path)
                   or os.path.basename(path).startswith("top.desktop")}
        self.assertEqual(dropped, {})

        # The game page goes on playing: never left, and F1 still reaches it.
        self.assertEqual(len(proxy.requests_for(GAME_PATH)), 1)
        self.assertEqual(len(proxy.reports("loaded")), 1)
        harness.press_key(run.xvfb.display, "F1")
        proxy.wait_for_reports(1)
        self.assertEqual(run.close(), 0)


if __name__ == "__main__":
    unittest.main()
