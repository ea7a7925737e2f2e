"""The window's controls with the real pointer and keyboard (xdotool under Xvfb): the
resolution list picked by clicks and saved, the window mode box, dragging the window, the
Tab order with its focus rings, press and release on Start, and Start itself: the stand-in
client in the game folder, the options file, the language keys, the shield stopped first,
and the message boxes of a start that cannot go on. Screenshots are kept under
build/windows/window-shots/ for a person to look at."""
import os
import re
import unittest

from kvharness import GameFolder, HeldFile, put_client, wait_for, win7_only, windows_path
from kvpointer import NEWS_SPOT, START, Pointer, park, xdo
from kvwindow import Window, kvwin
from test_game_start import ini_value, records, start_argument
from test_window import SHOTS

# All nine modes fit the 1920 x 1080 screen in a window: enough for the list's scroll bar.
SCREEN_LIST = (b"1 640 480\n2 800 600\n3 1024 768\n4 1152 864\n17 1280 720\n6 1280 800\n7 1366 768\n"
               b"5 1600 900\n9 1920 1080\n")
CHOSEN = "[Launcher]\nLocalTest=1\n[Server]\nHost=127.0.0.1\n[Display]\nIndex=2\nWindow=1\nFitted=1\n"
EMPTY_SPOT = (300, 420)   # bare artwork outside the news panel: a press drags the window
BOX_TOP = (400, 700)      # the resolution box's bottom edge (the open list's frame covers the top)
LIST_ROW_FILL = "16181E"  # an unlit row (22, 24, 30)
LIST_LIT_FILL = "5C363D"  # the highlighted row (92, 54, 61)
LIST_TOP = 671 - 5 * 27
THUMB_FILL = "BD946C"     # (189, 148, 108)
TRACK_FILL = "292222"     # (41, 34, 34)


def keep_shot(window, name):
    os.makedirs(SHOTS, exist_ok=True)
    return window.shot(os.path.join(SHOTS, name + ".png"))


def box(window, name):
    """The message box the launcher shows: (caption, text), photographed and then closed."""
    caption, _, text = kvwin("box", "30000").partition("|")
    keep_shot(window, "box-" + name)
    kvwin("box-close")
    wait_for(lambda: not _box_shown(), timeout=30, what="the box to close")
    return caption, text.replace("\\n", "\n")


def _box_shown():
    try:
        kvwin("box", "0")
        return True
    except AssertionError:
        return False


class ParkedPointer(unittest.TestCase):
    def setUp(self):
        park()
        self.addCleanup(park)


class ResolutionList(ParkedPointer):
    def test_a_mode_picked_by_clicks_is_saved_and_the_window_mode_keeps_the_size(self):
        with GameFolder() as game:
            game.write("PrintScreenList.txt", SCREEN_LIST)
            game.write_settings(CHOSEN)
            with Window(game) as window:
                pointer = Pointer(window)
                pointer.activate()
                window.wait_pixel(*BOX_TOP, "BE9D72")
                pointer.click(400, 686)  # opens the list: the selected 800 x 600 lit
                window.wait_pixel(320, LIST_TOP + 27 + 5, LIST_LIT_FILL)
                self.assertEqual(window.pixel(320, LIST_TOP + 5), LIST_ROW_FILL)
                self.assertEqual(window.pixel(*BOX_TOP), "F9DAB1")  # lit while open
                keep_shot(window, "list-open")
                # The down arrow scrolls at the press, once: two presses show rows 2 to 6.
                for _ in range(2):
                    pointer.click(476, 664)
                pointer.move(320, LIST_TOP + 4 * 27 + 13)  # hover lights the last row: 1366 x 768
                window.wait_pixel(320, LIST_TOP + 4 * 27 + 5, LIST_LIT_FILL)
                keep_shot(window, "list-scrolled-hover")
                pointer.click(320, LIST_TOP + 4 * 27 + 13)
                wait_for(lambda: ini_value(game.file("KVLauncher.ini"), "Display", "Index") == "7",
                         what="[Display] Index=7")
                self.assertEqual(ini_value(game.file("KVLauncher.ini"), "Display", "Window"), "1")
                wait_list_closed(window)
                keep_shot(window, "list-closed")

                # Full screen and back: each switch saves, and coming back keeps the size.
                pointer.click(519, 686)
                wait_for(lambda: ini_value(game.file("KVLauncher.ini"), "Display", "Window") == "0",
                         what="[Display] Window=0")
                keep_shot(window, "fullscreen-mode")
                full = ini_value(game.file("KVLauncher.ini"), "Display", "Index")
                pointer.click(519, 686)
                wait_for(lambda: ini_value(game.file("KVLauncher.ini"), "Display", "Window") == "1",
                         what="[Display] Window=1")
                # Every mode of the list fits this screen in a window: the same one again.
                self.assertEqual(ini_value(game.file("KVLauncher.ini"), "Display", "Index"), full)

                # The wheel over the open list scrolls it; a click outside only closes it.
                pointer.click(400, 686)
                window.wait_pixel(*BOX_TOP, "F9DAB1")
                pointer.move(400, LIST_TOP + 40)
                for button, colour in (("4", THUMB_FILL), ("5", TRACK_FILL)):  # up to the top, down to the end
                    for _ in range(5):  # more notches than rows to scroll
                        xdo("click", button)
                    window.wait_pixel(476, LIST_TOP + 13 + 3, colour)
                pointer.click(*START)
                wait_list_closed(window)
                self.assertEqual(records(game), [])  # Start only closed the list
                self.assertIsNone(window.proc.poll())
                self.assertEqual(window.close(), 0)

    def test_the_keyboard_walks_the_controls_and_the_list(self):
        with GameFolder() as game:
            game.write("PrintScreenList.txt", SCREEN_LIST)
            game.write_settings(CHOSEN)
            with Window(game, "/preview") as window:
                pointer = Pointer(window)
                pointer.activate()
                pointer.click(700, 686)  # the website link: focus there, logged in the preview
                window.wait_log(lambda m: m == "preview: site link clicked (https://localhost/ not opened)",
                                what="the site link")
                window.wait_pixel(700, 698, "F4ABBD")  # underline while focused
                pointer.move(*NEWS_SPOT)
                # Tab order from the link: resources, Start, minimise, close, more, speed limit,
                # repair, language, resolution box, window mode, link again; each ring where it belongs.
                rings = [  # (point, lit colour, what)
                    (None, None, "resources"),
                    (None, None, "start"),
                    ((1045, 283), "FFDDAD", "minimize"),
                    ((1081, 283), "FFA8B3", "close"),
                    ("news", None, "news"),  # the shown news items, More, speed limit and repair, then the language
                    (BOX_TOP, "F9DAB1", "resolution"),
                    ((519, 677), "FFC9C0", "windowmode"),
                    ((700, 698), "F4ABBD", "website"),
                ]
                for point, colour, name in rings:
                    if point == "news":
                        for step in range(8):  # up to four news items, More, the speed limit and repair
                            pointer.keys("Tab")
                            if step == 0:
                                keep_shot(window, "focus-news")
                            if _lit_soon(window, (900, 282), "F9DAB1"):
                                break
                        window.wait_pixel(900, 282, "F9DAB1")
                        continue
                    pointer.keys("Tab")
                    if point:
                        window.wait_pixel(*point, colour)
                    keep_shot(window, "focus-" + name)
                pointer.keys("shift+Tab", "shift+Tab")  # back to the resolution box
                window.wait_pixel(*BOX_TOP, "F9DAB1")
                self.assertNotEqual(window.pixel(519, 677), "FFC9C0")
                pointer.keys("space")  # opens the list on the selected row
                window.wait_pixel(320, LIST_TOP + 27 + 5, LIST_LIT_FILL)
                pointer.keys("End")  # the last entry, scrolled into view as the last row
                window.wait_pixel(320, LIST_TOP + 4 * 27 + 5, LIST_LIT_FILL)
                keep_shot(window, "list-keyboard-end")
                pointer.keys("Home", "Down", "Down", "Return")  # 1024 x 768 chosen, list closed
                wait_list_closed(window)
                keep_shot(window, "list-keyboard-chosen")
                pointer.keys("Escape")  # nothing open: Escape never closes the window
                pointer.keys("Tab", "space")  # the window mode box toggles (not saved here)
                self.assertIsNone(window.proc.poll())
                self.assertEqual(window.close(), 0)
            with open(game.file("KVLauncher.ini"), "rb") as f:
                self.assertEqual(f.read(), CHOSEN.replace("\n", "\r\n").encode())  # the preview saved nothing

    def test_dragging_an_empty_spot_moves_the_window_and_the_news_panel_does_not(self):
        with GameFolder() as game:
            game.write("PrintScreenList.txt", SCREEN_LIST)
            game.write_settings(CHOSEN)
            with Window(game, "/preview") as window:
                pointer = Pointer(window)
                pointer.activate()
                pointer.down(*NEWS_SPOT)
                pointer.move(NEWS_SPOT[0] + 120, NEWS_SPOT[1] + 60)
                pointer.up()
                self.assertEqual(_rect(window), window.rect)
                pointer.down(*EMPTY_SPOT)
                for step in range(1, 6):
                    pointer.move(EMPTY_SPOT[0] + 30 * step, EMPTY_SPOT[1] + 16 * step)
                pointer.up()
                moved = (window.rect[0] + 150, window.rect[1] + 80, window.rect[2] + 150, window.rect[3] + 80)
                wait_for(lambda: _rect(window) == moved, timeout=30,
                         what="the window at %s (is %s)" % (moved, _rect(window)))
                self.assertEqual(window.close(), 0)


def _lit_soon(window, point, colour):
    try:
        window.wait_pixel(*point, colour, timeout=1.5)
        return True
    except AssertionError:
        return False


def wait_list_closed(window):
    wait_for(lambda: window.pixel(320, LIST_TOP + 5) not in (LIST_ROW_FILL, LIST_LIT_FILL), timeout=30,
             what="the list to close")


def _rect(window):
    return tuple(int(v) for v in kvwin("wait", "5000", str(window.pid)).split()[2:6])


class NewsPanelInput(ParkedPointer):
    SEPARATOR = "4A4441"  # below the first news row in the list view

    def test_a_row_opens_its_text_and_escape_goes_back(self):
        with GameFolder() as game:
            game.write_settings("[Launcher]\nLocalTest=1\nWebNews=0\n[Server]\nHost=127.0.0.1\n")
            game.write("launcher-news.txt", "".join("公告%d |  | 第%d条的正文\n" % (i, i) for i in range(6)))
            with Window(game, "/preview", "--locale=zh-CN") as window:
                pointer = Pointer(window)
                pointer.activate()
                window.wait_pixel(700, 420, self.SEPARATOR)
                pointer.click(700, 377 + 44 + 20)  # the second row: no link, so its text
                wait_for(lambda: window.pixel(700, 420) != self.SEPARATOR, timeout=30, what="the detail view")
                keep_shot(window, "news-detail")
                pointer.keys("Escape")
                window.wait_pixel(700, 420, self.SEPARATOR)
                keep_shot(window, "news-back")
                self.assertEqual(window.close(), 0)


class StartButton(ParkedPointer):
    def test_start_runs_the_client_with_the_choice_and_the_launcher_ends(self):
        with GameFolder() as game:
            put_client(game, 64)  # as players' clients are, on 64-bit Windows 10
            game.write("PrintScreenList.txt", SCREEN_LIST)
            # The shield starts (the default patch server is its address) and traces its calls.
            game.write_settings("[Launcher]\nLocalTest=1\n[Display]\nIndex=17\nWindow=1\nFitted=1\n"
                                "[Language]\nLocale=zh-TW\n")
            game.write("shield/radirERO32.ini", "[Test]\r\nTrace=trace.txt\r\n")
            game.write("standin-hold.txt", b"")
            env = {"KV_STANDIN_SNAPSHOT": "shield\\trace.txt"}
            with Window(game, env=env) as window:
                pointer = Pointer(window)
                pointer.activate()
                window.wait_log(lambda m: m.startswith("art caption ") and m.endswith("state=0"),
                                what="Start enabled")
                pointer.move(*START)
                window.wait_log(lambda m: m.startswith("art caption ") and m.endswith("state=1"), what="hover")
                keep_shot(window, "start-hover")
                # Pressed, moved off and released elsewhere: nothing starts.
                pointer.down(*START)
                window.wait_log(lambda m: m.startswith("art caption ") and m.endswith("state=2"), what="pressed")
                keep_shot(window, "start-pressed")
                pointer.move(*NEWS_SPOT)
                pointer.up()
                self.assertEqual(records(game), [])
                self.assertIsNone(window.proc.poll())
                pointer.click(*START)
                window.code = window.proc.wait(timeout=60)
                self.assertEqual(window.code, 0)
            [record] = wait_for(lambda: records(game), what="the stand-in client")
            # The launcher has ended; the client it started still runs.
            self.assertFalse(os.path.exists(game.file("standin-ended.txt")))
            os.remove(game.file("standin-hold.txt"))
            wait_for(lambda: os.path.exists(game.file("standin-ended.txt")), what="the client's end")

            client = windows_path(game.file("RADideda-Vizadev.exe"))
            self.assertEqual(record["cwd"], windows_path(game.path))
            self.assertEqual(record["cmdline"], '"%s" %s' % (client, start_argument()))
            self.assertEqual(bytes.fromhex(record["options"]), b"1\r\n17\r\n")
            self.assertEqual(game.read("AutopatchOption.opt"), b"1\r\n17\r\n")
            self.assertEqual((record["locale"], record["textTraditional"]), ("zh-TW", "1"))
            trace = bytes.fromhex(record["snapshots"]["shield\\trace.txt"] or "")
            self.assertIn(b"clinkStop", trace)  # stopped before the client began
            log = game.log_messages()
            self.assertIn("shield (p791): clinkStop returned 0 before the game starts", log)
            self.assertIn("game started: pid %d, window=1 index=17" % record["pid"], log)
            self.assertEqual(log[-2:], ["launcher exit", "exit 0"])
            self.assertEqual(ini_value(game.file("KVLauncher.ini"), "Display", "Index"), "17")

    def test_a_start_that_cannot_go_on_shows_its_box_and_the_window_stays(self):
        cases = [  # (name, hold the options file, a file where Ini\ belongs, box text, log line start)
            ("options-held", True, False, re.escape("无法写入 AutopatchOption.opt（错误 5）。"),
             "cannot write AutopatchOption.opt: 5 ("),
            # The language keys cannot be written: nothing is saved and the game is not started.
            ("language", False, True, r"无法同步游戏语言设置（错误 [1-9]\d*），请检查 Ini 目录是否可写。", None),
        ]
        for name, hold, blocked, text, line in cases:
            with self.subTest(name):
                refused_start(self, name, 32, hold, blocked, text, line)

    def test_the_preview_only_shows_its_box(self):
        with GameFolder() as game:
            put_client(game)
            game.write("PrintScreenList.txt", SCREEN_LIST)
            game.write_settings(CHOSEN)
            with Window(game, "/preview", "--locale=en") as window:
                pointer = Pointer(window)
                pointer.activate()
                pointer.click(*START)
                self.assertEqual(box(window, "preview"), ("Orvane Ferrow", "The Start Game button is ready.\nThis is preview mode."))
                self.assertEqual(window.close(), 0)
            self.assertEqual(records(game), [])
            self.assertFalse(os.path.exists(game.file("AutopatchOption.opt")))


@win7_only
class Win7StartButton(ParkedPointer):
    def test_a_64_bit_client_on_32_bit_windows_shows_its_box(self):
        refused_start(self, "64-bit", 64, False, False,
                      re.escape("本游戏需要 64 位的 Windows 7 SP1 或更高版本。\n\n当前系统：Windows 7 SP1 (build 7601, "
                                "32-bit)\n\n32 位 Windows 不能运行本游戏；Windows 7 要先装好 SP1（Service Pack 1）。"),
                      "the 64-bit game cannot run on Windows 7 SP1 (build 7601, 32-bit)")


def refused_start(test, name, bits, hold, blocked, text, line):
    """Start clicked on a start that cannot go on: its box, the window stays, nothing started."""
    with GameFolder() as game:
        put_client(game, bits)
        game.write("PrintScreenList.txt", SCREEN_LIST)
        game.write_settings(CHOSEN)
        if hold:
            game.write("AutopatchOption.opt", b"1\r\n5\r\n")
        if blocked:
            game.write("Ini", b"a file where the folder belongs")
        with Window(game) as window, (HeldFile(game.file("AutopatchOption.opt")) if hold else _Nothing()):
            pointer = Pointer(window)
            pointer.activate()
            window.wait_log(lambda m: m.startswith("art caption ") and m.endswith("state=0"),
                            what="Start enabled")
            pointer.click(*START)
            caption, shown = box(window, name)
            test.assertEqual(caption, "OrvaneFerrow")
            test.assertRegex(shown, "^%s$" % text)
            test.assertIsNone(window.proc.poll())  # the window stays
            test.assertEqual(window.close(), 0)
        log = game.log_messages()
        if line:
            test.assertTrue(any(m.startswith(line) for m in log), log[-15:])
        test.assertFalse([m for m in log if m.startswith("game started")], log[-15:])
        test.assertEqual(records(game), [])
        expected = b"1\r\n5\r\n" if hold else None
        test.assertEqual(game.read("AutopatchOption.opt") if expected else None, expected)
        test.assertEqual(os.path.exists(game.file("AutopatchOption.opt")), hold)
        if blocked:  # not even the display choice
            test.assertEqual(game.read("KVLauncher.ini"), CHOSEN.replace("\n", "\r\n").encode())


class _Nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


if __name__ == "__main__":
    unittest.main()
