"""Windows the game page opens (recharge, the forum, the official site): from
the player's click only, for http and https only, each in a plain window of
the program's own with the game's cookies, living on its own beside the game."""

import time
import unittest

import harness
from linux_program import GAME_PATH, HOST, Running, require_binary

FORUM = "forum.html"
FORUM_TITLE = "Forum of the game"
FORUM_PAGE = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
              "<body style=\"background:#ffd\"><h1>%s</h1></body></html>"
              % (FORUM_TITLE, FORUM_TITLE))

# Places in the window (the cut-out), right of where a new window shows
# under a server without a window manager (from the screen's corner).
LINK_LEFT, LINK_WIDTH, LINK_HEIGHT = 700, 200, 50
# What the player may click: (id, attributes), one below the other.
CLICKABLE = [
    ("forum", 'href="/__asset/forum.html?by=link" target="_blank"'),
    ("script", 'href="javascript:report(\'call=scripted\')" target="_blank"'),
    ("file", 'href="file:///etc/hostname" target="_blank"'),
    ("opener", 'href="#" onclick="window.open(\'/__asset/forum.html?by=click\'); return false"'),
    # Never clicked by the player: the page clicks it itself.
    ("unclicked", 'href="/__asset/forum.html?by=scripted-click" target="_blank"'),
]


def link_top(i):
    return 40 + 70 * i


def page():
    links = "".join(
        '<a id="%s" %s style="position:absolute;left:%dpx;top:%dpx;width:%dpx;height:%dpx;'
        'display:block;background:white;color:black">%s</a>\n'
        % (name, attributes, LINK_LEFT, link_top(i), LINK_WIDTH, LINK_HEIGHT, name)
        for i, (name, attributes) in enumerate(CLICKABLE))
    # Windows opened without a click: by script at load, and by a link the
    # page clicks itself.
    unasked = ('<script>\nwindow.addEventListener("load", function () {\n'
               '  window.open("/__asset/forum.html?by=script");\n'
               '  document.getElementById("unclicked").click(); });\n')
    return harness.TEST_PAGE.replace("</div></body>", links + "</div></body>", 1).replace(
        "<script>", unasked, 1)


@require_binary
class PageWindowTest(unittest.TestCase):
    def click(self, run, name):
        i = [n for n, _ in CLICKABLE].index(name)
        left, top, _, _ = run.x.geometry(run.window)
        harness.xdotool(run.xvfb.display, "mousemove", left + LINK_LEFT + LINK_WIDTH // 2,
                        top + link_top(i) + LINK_HEIGHT // 2, "click", "1")

    def others(self, run):
        return [w for w in run.x.windows_of_pid(run.prog.pid) if w != run.window]

    def forum_requests(self, run, by):
        return [r for r in run.proxy.requests_for(harness.ASSET_PATH + FORUM)
                if r.query.get("by") == by]

    def wait_for_other_window(self, run):
        windows = harness.wait_until(lambda: self.others(run), what="the page's window")
        self.assertEqual(len(windows), 1)
        harness.wait_until(lambda: run.x.text(windows[0], "_NET_WM_NAME") == FORUM_TITLE,
                           what="the page's window to take its page's title")
        return windows[0]

    def test_a_click_opens_a_window_of_its_own_and_nothing_else_does(self):
        world = harness.World(self)
        proxy = world.proxy(HOST, page=page(),
                            assets={FORUM: ("text/html; charset=utf-8", FORUM_PAGE,
                                            ["Cache-Control: no-store"])})
        run = Running(self, world=world, proxy=proxy)

        # Not a web address: no window, even from a click.
        for name in ("script", "file"):
            self.click(run, name)
        time.sleep(2)
        self.assertEqual(self.others(run), [])
        # Nothing the page opened by itself came up either.
        self.assertEqual(self.forum_requests(run, "script"), [])
        self.assertEqual(self.forum_requests(run, "scripted-click"), [])

        # The player's click on a target="_blank" link: a window of its own,
        # titled by its page, asked with the game's cookie.
        self.click(run, "forum")
        other = self.wait_for_other_window(run)
        asked = self.forum_requests(run, "link")
        self.assertEqual(len(asked), 1)
        self.assertEqual(asked[0].cookies.get(harness.COOKIE_NAME), "kept")
        harness.screenshot(run.xvfb.display, world.path("page-window.png"))

        # F1 still reaches the game while the other window is up, and closing
        # that window leaves the game as it was.
        harness.press_key(run.xvfb.display, "F1")
        proxy.wait_for_reports(1)
        run.x.request_close(other)
        harness.wait_until(lambda: not self.others(run), what="the page's window to close")
        self.assertTrue(run.x.viewable(run.window))
        harness.press_key(run.xvfb.display, "F1")
        proxy.wait_for_reports(2)
        self.assertEqual(len(proxy.requests_for(GAME_PATH)), 1)

        # window.open from a click opens too; closing the game's window with
        # it open still ends the program as usual.
        self.click(run, "opener")
        self.wait_for_other_window(run)
        self.assertEqual(len(self.forum_requests(run, "click")), 1)
        self.assertEqual(run.close(), 0)


if __name__ == "__main__":
    unittest.main()
