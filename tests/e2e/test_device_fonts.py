"""Chinese device text through the bundled Flash emulator, with the
system's fonts: every font name a Chinese game may ask for draws real
glyphs, Latin still draws, and typed Chinese reaches the movie and shows,
also when an input method composes it."""

import shutil
import subprocess
import time
import unittest

import device_fonts
import harness
import linux_program
import test_flash_emulator as flash
from linux_program import require_binary


def start_input_method(testcase, world, env):
    """A private session bus and ibus on it with its pinyin engine; returns
    the variables that point a program at them."""
    bus = world.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env)
    address = harness.wait_until(lambda: bus.output()[0].strip(), what="the session bus")
    env = dict(env, DBUS_SESSION_BUS_ADDRESS=address)
    world.start(["ibus-daemon", "--xim", "--panel=disable"], env)

    def engine_set():
        # Setting the engine exits with 1 even when it works: read it back.
        ibus = lambda *args: subprocess.run(["ibus", "engine"] + list(args), env=env,  # noqa: E731
                                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                            timeout=30).stdout.decode().strip()
        ibus("libpinyin")
        return ibus() == "libpinyin"
    harness.wait_until(engine_set, 60, interval=0.5, what="ibus with the pinyin engine")
    return {"DBUS_SESSION_BUS_ADDRESS": address, "GTK_IM_MODULE": "ibus", "XMODIFIERS": "@im=ibus"}


@require_binary
class DeviceFontsTest(unittest.TestCase):

    def setUp(self):
        self.world = harness.World(self)
        self.movie = device_fonts.build_movie(self.world.path())
        if self.movie is None:
            self.skipTest("no haxe to build the movie")

    def test_chinese_device_text_draws_and_typed_chinese_shows(self):
        running = device_fonts.start(self, self.movie, self.world)
        device_fonts.check_every_box_draws(self, running, self.world.path("fonts.png"))
        device_fonts.check_typed_text_shows(self, running)
        self.assertEqual(running.close(), 0)

    @unittest.skipUnless(shutil.which("ibus-daemon") and shutil.which("dbus-daemon"), "no ibus")
    def test_input_method_composition_lands_once_when_committed(self):
        # Pinyin typed through ibus: nothing lands while composing, and the
        # committed words land once, whole.
        world = self.world
        xvfb = world.xvfb()
        extra = start_input_method(self, world, world.env(display=xvfb.display))
        proxy = world.proxy(linux_program.HOST, page=flash.page(device_fonts.embed_tag()),
                            assets={"fonts.swf": ("application/x-shockwave-flash", self.movie)})
        running = linux_program.Running(self, world=world, xvfb=xvfb, proxy=proxy, extra_env=extra)
        harness.wait_until(lambda: flash.reports(running, "ready"), device_fonts.FIRST_FRAME_TIMEOUT,
                           what="the movie's first frame")
        rect = device_fonts.on_screen(running, device_fonts.INPUT_BOX)
        harness.xdotool(xvfb.display, "mousemove", str(rect[0] + 20), str(rect[1] + 20), "click", "1")
        empty = len(device_fonts.ink(harness.screenshot(xvfb.display), rect))
        harness.xdotool(xvfb.display, "type", "--delay", "120", "wanjia")
        time.sleep(1.0)
        self.assertEqual(flash.reports(running, "typed"), [], "text landed while composing")
        harness.xdotool(xvfb.display, "key", "space")
        harness.wait_until(lambda: any(r["text"] == "玩家" for r in flash.reports(running, "typed")),
                           what="the committed words in the field")
        time.sleep(0.5)
        self.assertEqual({r["text"] for r in flash.reports(running, "typed")} - {"玩", "玩家"}, set())
        marks = device_fonts.ink(harness.screenshot(xvfb.display), rect)
        self.assertGreater(len(marks), empty + 200, "the committed words are not drawn")
        self.assertEqual(running.close(), 0)


if __name__ == "__main__":
    unittest.main()
