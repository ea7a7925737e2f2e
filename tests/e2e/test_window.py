"""The real launcher window under wine and Xvfb: where it opens, its title in each
language, its shape from the background's alpha, an update through the stand-in shield
shown to the end, the preview variables, the language switch and closing it.
Screenshots of each case are kept under build/windows/window-shots/ for a person to see."""
import os
import subprocess
import sys
import unittest

from kvharness import BUILD_DIR, SOURCE_DIR, GameFolder, patch_settings, wait_for
from kvwindow import Window, kvwin, launcher_lines, rgb
from releases import MiB, Release, demo_files, mismatches
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402

ART = os.path.join(BUILD_DIR, "art")
SHOTS = os.path.join(BUILD_DIR, "window-shots")
ROOT = "000000"          # the root window shows outside the window's shape
BAR_FULL = "E54C78"      # the progress bar's fill (229, 76, 120)
BAR_TROUGH = "20161E"    # the empty trough (32, 22, 30)
BAR_DIMMED = "5D1F31"    # the fill behind the open dialog
BAR_POINT = (400, 649)
MARGIN_POINT = (20, 20)  # transparent in the built-in backgrounds
ART_POINTS = [(300, 420), (372, 200), (180, 560), (700, 300)]
SETTINGS = "[Launcher]\nLocalTest=1\n[Server]\nHost=127.0.0.1\n"


def tga_pixels(path):
    """Width and 0xAARRGGBB pixels (top row first) of a 32-bit top-left TGA, plain or RLE."""
    with open(path, "rb") as f:
        data = f.read()
    kind, width, height = data[2], data[12] | data[13] << 8, data[14] | data[15] << 8
    at, out = 18 + data[0], []
    pix = lambda i: data[i + 3] << 24 | data[i + 2] << 16 | data[i + 1] << 8 | data[i]
    while len(out) < width * height:
        if kind == 2:
            out.append(pix(at))
            at += 4
            continue
        head = data[at]
        at += 1
        count = (head & 0x7F) + 1
        if head & 0x80:
            out.extend([pix(at)] * count)
            at += 4
        else:
            out.extend(pix(at + 4 * i) for i in range(count))
            at += 4 * count
    return width, out


def art_colour(name, x, y):
    width, pixels = tga_pixels(os.path.join(ART, name))
    return "%06X" % (pixels[y * width + x] & 0xFFFFFF)


def solid_tga(colour, width=1152, height=768):
    """An opaque 24-bit RLE TGA of one colour."""
    head = bytes([0, 0, 10]) + bytes(9) + bytes([width & 255, width >> 8, height & 255, height >> 8, 24, 0x20])
    packet = bytes([0xFF, colour & 255, (colour >> 8) & 255, colour >> 16])
    return head + packet * (width * height // 128)


def captions(log, text):
    """The states of the logged Start captions with that text, in order."""
    return [int(m.rsplit("state=", 1)[1]) for m in log
            if m.startswith("art caption ") and (" text=%s " % text) in m]


def keep_shot(window, name):
    os.makedirs(SHOTS, exist_ok=True)
    return window.shot(os.path.join(SHOTS, name + ".png"))


class Preview(unittest.TestCase):
    def test_position_title_and_shape_per_language(self):
        cases = [  # (locale, title, background)
            ("zh-CN", "OrvaneFerrow（预览）", "bg_zh.tga"),
            ("en", "Orvane Ferrow (Preview)", "bg_en.tga"),
            ("zh-HK", "OrvaneFerrow（預覽）", "bg_zh.tga"),
            ("zh-TW", "OrvaneFerrow（預覽）", "bg_zh.tga"),
        ]
        for locale, title, background in cases:
            with self.subTest(locale=locale), GameFolder() as game:
                game.write_settings(SETTINGS)
                with Window(game, "/preview", "--locale=" + locale) as window:
                    self.assertEqual(window.rect, (40, 30, 40 + 1152, 30 + 768))
                    self.assertEqual(window.title(), title)
                    window.wait_pixel(*BAR_POINT, BAR_FULL)
                    rows = keep_shot(window, "preview-" + locale)
                    self.assertEqual(rgb(rows, *MARGIN_POINT), ROOT)
                    for x, y in ART_POINTS:
                        self.assertEqual(rgb(rows, x, y), art_colour(background, x, y), (x, y))
                    self.assertEqual(window.close(), 0)
                log = game.log_messages()
                self.assertIn("skin: bg.tga=Orvane bundled GameStart.tga=generated Close.tga=generated "
                              "Minimization.tga=generated Choice.tga=generated Resolution.tga=generated "
                              "scrollbar.tga=generated bar.tga=generated Register.tga=generated "
                              "Button.tga=generated", log)
                self.assertEqual(launcher_lines(log)[-2:], ["launcher exit", "exit 0"])
                self.assertFalse(any("missing from the exe" in m or "no English for" in m for m in log), log)
                self.assertEqual(captions(log, ""), [])  # every caption logged has its text
                self.assertFalse(os.path.exists(game.file("KVLauncher.ini.tmp")))

    def test_preview_variables(self):
        cases = [  # (variables, Start caption state, progress bar pixel)
            ({}, 0, BAR_FULL),
            ({"KVLAUNCHER_PREVIEW_DISABLED": "1"}, 3, BAR_TROUGH),
            ({"KVLAUNCHER_PREVIEW_DISABLED": "0"}, 0, BAR_FULL),
            ({"KVLAUNCHER_PREVIEW_ARTSTATE": "PRESSED"}, 2, BAR_FULL),
            ({"KVLAUNCHER_PREVIEW_ARTSTATE": "hover"}, 1, BAR_FULL),
            ({"KVLAUNCHER_PREVIEW_ARTSTATE": "disabled"}, 3, BAR_TROUGH),
            ({"KVLAUNCHER_PREVIEW_ARTSTATE": "sideways"}, 0, BAR_FULL),
            # values too short to be used change nothing and are read no further than they go
            ({"KVLAUNCHER_PREVIEW_RES": "1", "KVLAUNCHER_PREVIEW_VOICE": "1"}, 0, BAR_FULL),
            # the dialog open at start dims the window behind it (factor 105 of 256)
            ({"KVLAUNCHER_PREVIEW_RES": "101,1", "KVLAUNCHER_PREVIEW_VOICE": "01,"}, 0, BAR_DIMMED),
        ]
        for variables, state, bar in cases:
            with self.subTest(variables=variables), GameFolder() as game:
                game.write_settings(SETTINGS)
                with Window(game, "/preview", env=variables) as window:
                    window.wait_pixel(*BAR_POINT, bar)
                    self.assertEqual(window.close(), 0)
                self.assertEqual(captions(game.log_messages(), "进入游戏"), [state])

    def test_language_switch(self):
        with GameFolder() as game:
            game.write_settings(SETTINGS)
            with Window(game, "/preview") as window:
                for index, title, background in ((3, "Orvane Ferrow (Preview)", "bg_en.tga"),
                                                 (2, "OrvaneFerrow（預覽）", "bg_zh.tga"),
                                                 (0, "OrvaneFerrow（预览）", "bg_zh.tga")):
                    choose_language(window, index)
                    wait_for(lambda: window.title() == title, timeout=30, what="title " + title)
                    x, y = ART_POINTS[0]
                    window.wait_pixel(x, y, art_colour(background, x, y))
                    keep_shot(window, "switched-%d" % index)
                self.assertEqual(window.close(), 0)
            log = game.log_messages()
            # Only a switch across English reloads the skin: at start, to en, to zh-HK.
            skins = [m for m in log if m.startswith("skin: ")]
            self.assertEqual(len(skins), 3, skins)
            self.assertEqual(captions(log, "Start Game"), [0])
            self.assertEqual(captions(log, "進入遊戲"), [0])
            self.assertFalse(os.path.exists(game.file("KVLauncher.ini.new")))
            with open(game.file("KVLauncher.ini"), "rb") as f:
                self.assertNotIn(b"Locale", f.read())  # a preview saves nothing

    def test_language_switch_is_saved(self):
        with GameFolder() as game:
            game.write_settings(SETTINGS)
            with Window(game) as window:
                window.wait_log(lambda m: m.startswith("LocalTest: using the independent client files"),
                                what="the LocalTest start")
                choose_language(window, 2)
                wait_for(lambda: b"zh-HK" in game.read("KVLauncher.ini"), timeout=30, what="the saved locale")
                self.assertEqual(window.title(), "OrvaneFerrow")
                self.assertEqual(window.close(), 0)
            text = game.read("KVLauncher.ini").decode("utf-8", "replace").replace(" ", "")
            self.assertIn("[Language]", text)
            self.assertIn("Locale=zh-HK", text)
            self.assertEqual(captions(game.log_messages(), "進入遊戲"), [0])

    def test_second_launcher_brings_the_first_back(self):
        with GameFolder() as game:
            game.write_settings(SETTINGS)
            with Window(game) as window:
                kvwin("post", "274", "61472", "0", str(window.pid))  # WM_SYSCOMMAND, SC_MINIMIZE
                wait_for(lambda: kvwin("iconic", str(window.pid)) == "1", timeout=30, what="minimised")
                second = game.run(timeout=120)
                self.assertEqual(second.returncode, 0)
                wait_for(lambda: kvwin("iconic", str(window.pid)) == "0", timeout=30, what="restored")
                self.assertEqual(window.close(), 0)
            log = game.log_messages()
            self.assertIn("another launcher is running in this directory", log)
            self.assertEqual(launcher_lines(log)[-2:], ["launcher exit", "exit 0"])


def open_menu(window, x, y):
    """Clicks the button at x, y of the window until its popup menu shows."""
    env = dict(os.environ)
    x, y = window.at[0] + x, window.at[1] + y
    for attempt in range(3):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env, check=True, timeout=30)
        try:
            kvwin("menu", "5000")
            return
        except AssertionError:
            if attempt == 2:
                raise


def choose_language(window, index):
    """Clicks the language button and picks the menu's entry by keyboard."""
    open_menu(window, 900, 295)
    keys = ["Down"] * (index + 1) + ["Return"]
    subprocess.run(["xdotool", "key", "--delay", "80", *keys], env=dict(os.environ), check=True, timeout=30)


class Update(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        files = demo_files(seed=5, large=3 * MiB)
        # A background override arriving with the update: the window must reload its skin.
        files["Image/Autopatch/Orvane/bg-clean.tga"] = solid_tga(0x336699)
        cls.release = Release(files)

    @classmethod
    def tearDownClass(cls):
        cls.release.close()

    def test_update_through_the_shield_to_the_end(self):
        with NginxServer(self.release.out) as nginx, GameFolder() as game:
            env = {"KV_SHIELD_UPSTREAM": "14700=127.0.0.1:%d" % nginx.port}
            with Window(game, env=env) as window:
                self.assertEqual(window.rect, (40, 30, 40 + 1152, 30 + 768))
                self.assertEqual(window.title(), "OrvaneFerrow")
                window.wait_log(lambda m: m.startswith("art caption ") and m.endswith("state=0"),
                                what="Start enabled")
                window.wait_pixel(*BAR_POINT, BAR_FULL)
                # The new background is opaque everywhere: the window is a full rectangle now.
                window.wait_pixel(*MARGIN_POINT, "336699")
                keep_shot(window, "updated")
                self.assertEqual(window.close(), 0)
            log = game.log_messages()
            self.assertEqual(captions(log, "正在更新…"), [3])  # while the run goes on
            self.assertEqual(captions(log, "进入游戏"), [0])
            skins = [m for m in log if m.startswith("skin: ")]
            self.assertEqual(len(skins), 2, skins)
            self.assertTrue(skins[0].startswith("skin: bg.tga=Orvane bundled "), skins)
            self.assertTrue(skins[1].startswith("skin: bg.tga=Orvane override "), skins)
            self.assertTrue(any(m.startswith("shield (p791): clinkStart returned 150") for m in log), log)
            self.assertEqual(launcher_lines(log)[-2:], ["launcher exit", "exit 0"])
            self.assertEqual(mismatches(game.path, self.release.files), [])

    def test_closing_during_a_download_stops_the_run(self):
        with FaultServer(self.release.out) as server, GameFolder() as game:
            # One transfer stalls in the middle of the large file (no other file reaches
            # 2 MiB), far longer than the test.
            server.configure(stall_at=2 * MiB, stall_seconds=600)
            game.write_settings(patch_settings(server.port, "Segments=1\n"))
            with Window(game) as window:
                window.wait_log(lambda m: m.startswith("download ") and "Data/big.pak" in m,
                                what="the large download")
                # Closed only once the transfer is held: before, it may end with the run.
                wait_for(lambda: server.stalls_reached() >= 1, timeout=60, what="the transfer held at 2 MiB")
                self.assertEqual(window.close(timeout=60), 0)
            log = game.log_messages()
            # The stalled transfer keeps the worker busy past the 3 s wait: it is left behind
            # with everything it uses, and the launcher still ends normally.
            self.assertEqual(launcher_lines(log)[-3:],
                             ["update worker still busy at exit; leaving it (partial downloads resume "
                              "next time)", "launcher exit", "exit 0"], log[-10:])
            self.assertNotIn("update complete", log)
            self.assertEqual(captions(log, "正在更新…"), [3])
            self.assertFalse(os.path.exists(game.file("Data/big.pak")))  # nothing half-written in place


if __name__ == "__main__":
    unittest.main()
