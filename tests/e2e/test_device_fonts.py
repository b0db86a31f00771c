"""Chinese device text through the bundled Flash emulator, with the
system's fonts: every font name a Chinese game may ask for draws real
glyphs, Latin still draws, and typed Chinese reaches the movie and shows."""

import unittest

import device_fonts
import harness
from linux_program import require_binary


@require_binary
class DeviceFontsTest(unittest.TestCase):

    def test_chinese_device_text_draws_and_typed_chinese_shows(self):
        world = harness.World(self)
        movie = device_fonts.build_movie(world.path())
        if movie is None:
            self.skipTest("no haxe to build the movie")
        running = device_fonts.start(self, movie, world)
        device_fonts.check_every_box_draws(self, running, world.path("fonts.png"))
        device_fonts.check_typed_text_shows(self, running)
        self.assertEqual(running.close(), 0)


if __name__ == "__main__":
    unittest.main()
