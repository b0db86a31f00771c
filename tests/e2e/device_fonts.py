"""Chinese device text in a movie of the tests' own: a Haxe movie (built
here with Debian's haxe) shows each (font, text) case in a white box of its
own and has an input field that reports what it holds. Used by the device
font test and by the package test, which runs the unpacked program."""

import html
import json
import os
import urllib.parse

import harness
import test_flash_emulator as flash

# (font the movie names, text): every name a Chinese game may ask for, each
# in a box; the first two are different words in one font.
CASES = [
    ("_sans", "开始游戏"),
    ("_sans", "设置选项"),
    ("宋体", "进入游戏"),
    ("SimSun", "返回大厅"),
    ("微软雅黑", "退出游戏"),
    ("Microsoft YaHei", "任务奖励"),
    ("黑体", "商城充值"),
    ("_serif", "任务列表"),
    ("Times New Roman", "角色属性"),
    ("_typewriter", "聊天频道"),
    ("新宋体", "好友列表"),
    ("Courier New", "背包物品"),
    ("Tahoma", "排行榜单"),
    ("_sans", "開始遊戲"),
    ("楷体", "系統公告"),
    ("_sans", "Start Game"),
    ("Arial", "Options 123"),
    ("Verdana", "Quit"),
]
TWO_WORDS = (0, 1)
LATIN = {15, 16, 17}
COLUMNS, BOX, GRID = 4, (200, 40), (205, 50)
STAGE_SIZE = (840, 360)
INPUT_BOX = (10, 310, 400, 40)
TYPED = "玩家abc"
FIRST_FRAME_TIMEOUT = 120.0

MOVIE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "device_fonts", "Main.hx")


def build_movie(folder):
    """The movie, built into folder with haxe; None without haxe."""
    return harness.build_haxe_movie(MOVIE_SOURCE, folder, "fonts.swf", *STAGE_SIZE,
                                    background="C0C0C0")


def box_rect(i):
    """Box i in the movie's coordinates."""
    return (10 + (i % COLUMNS) * GRID[0], 10 + (i // COLUMNS) * GRID[1]) + BOX


def embed_tag():
    flashvars = "cases=" + urllib.parse.quote(json.dumps(CASES, ensure_ascii=False))
    return ('<embed id="game" src="/__asset/fonts.swf" width="%d" height="%d" '
            'type="application/x-shockwave-flash" allowScriptAccess="always" flashvars="%s">'
            % (STAGE_SIZE + (html.escape(flashvars),)))


def on_screen(running, rect):
    """A rect of the movie on the screen."""
    x, y, w, h = rect
    return flash.screen_rect(running, (flash.EMBED[0] + x, flash.EMBED[1] + y, w, h))


def ink(image, rect):
    """The dark pixels of a rect, as a set of (x, y) relative to its corner."""
    x0, y0, w, h = rect
    return {(x - x0, y - y0) for y in range(y0, y0 + h) for x in range(x0, x0 + w)
            if sum(image.pixel(x, y)) < 3 * 128}


def start(testcase, movie, world, executable=None):
    """The program playing the movie, once the movie has reported."""
    proxy = world.proxy(flash.linux_program.HOST, page=flash.page(embed_tag()),
                        assets={"fonts.swf": ("application/x-shockwave-flash", movie)})
    running = flash.linux_program.Running(testcase, world=world, proxy=proxy, executable=executable)
    harness.wait_until(lambda: flash.reports(running, "ready"), FIRST_FRAME_TIMEOUT,
                       what="the movie's first frame")
    return running


def check_every_box_draws(testcase, running, screenshot_path=None):
    """Each box shows ink of its own; the two words in one font differ."""
    def drawn():
        image = harness.screenshot(running.xvfb.display)
        marks = [ink(image, on_screen(running, box_rect(i))) for i in range(len(CASES))]
        return (image, marks) if all(len(m) > 40 for m in marks) else None
    try:
        image, marks = harness.wait_until(drawn, 30, interval=0.5, what="ink in every box")
    finally:
        if screenshot_path:
            harness.screenshot(running.xvfb.display, screenshot_path)
    for i, (font, text) in enumerate(CASES):
        with testcase.subTest(font=font, text=text):
            area = BOX[0] * BOX[1]
            testcase.assertGreater(len(marks[i]), area // 50, "too little ink")
            testcase.assertLess(len(marks[i]), area // 2, "a filled box, not text")
    first, second = (marks[i] for i in TWO_WORDS)
    testcase.assertGreater(len(first ^ second), len(first | second) // 2,
                           "two different words drew alike: boxes for missing glyphs?")


def check_typed_text_shows(testcase, running):
    """Chinese typed into the input field (committed text, as an input method
    sends it) reaches the movie and is drawn."""
    rect = on_screen(running, INPUT_BOX)
    empty = len(ink(harness.screenshot(running.xvfb.display), rect))
    harness.xdotool(running.xvfb.display, "mousemove", str(rect[0] + 20), str(rect[1] + 20), "click", "1")
    harness.xdotool(running.xvfb.display, "type", "--delay", "80", TYPED)
    harness.wait_until(lambda: any(r["text"] == TYPED for r in flash.reports(running, "typed")),
                       what="the movie to report the typed text")

    def drawn():
        marks = ink(harness.screenshot(running.xvfb.display), rect)
        return marks if len(marks) > empty + 350 else None
    harness.wait_until(drawn, 10, interval=0.3, what="the typed text drawn")
