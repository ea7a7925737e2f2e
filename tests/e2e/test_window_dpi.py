"""The window at 96, 120, 144 and 192 DPI. Wine hands every process the DPI of
HKCU\\Control Panel\\Desktop\\LogPixels once its server restarts, and never stretches a
program that ignores it, so the window must scale itself: its size, its text, its art and
where a click lands. The DPI belongs to a wine server, so these cases run in a prefix and
on an X screen of their own (large enough for the window at 200%); the screenshots are
kept under build/windows/window-shots/ for a person to see."""
import os
import subprocess
import unittest

# A prefix of its own, chosen before the harness reads it: its DPI changes with each case.
_MAIN = os.environ.get("KV_WINEPREFIX") or os.path.expanduser("~/.kvlauncher-wine")
os.environ["WINEPREFIX"] = DPI_PREFIX = _MAIN + "-dpi"

from kvharness import BUILD_DIR, SOURCE_DIR, GameFolder, windows_path, wait_for  # noqa: E402
from kvwindow import WINDOW_AT, Window, kvwin, read_png  # noqa: E402

SHOTS = os.path.join(BUILD_DIR, "window-shots")
SETTINGS = "[Launcher]\nLocalTest=1\n[Server]\nHost=127.0.0.1\n"
SCREEN = (2560, 1600)
TEXT = (247, 234, 210)   # the status, the share and the version
BAR_FULL = "E54C78"
WM_DPICHANGED = 0x02E0


def scaled(value, dpi):
    return -(-value * dpi // 96)


def wine_quiet(*args):
    subprocess.run(args, env=dict(os.environ), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)


def set_dpi(dpi):
    """LogPixels for the prefix, and a new wine server that hands it out."""
    wine_quiet("wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
               "/d", str(dpi), "/f")
    wine_quiet("wineserver", "-k")
    wine_quiet("wineserver", "-w")
    wine_quiet("wineserver", "-p")
    wine_quiet("wine", "cmd", "/c", "exit", "0")


def ink_rows(rows, box):
    """The rows of the box (screen pixels) holding text-coloured pixels."""
    x0, y0, x1, y1 = box
    found = []
    for y in range(y0, y1):
        row = rows[y]
        if any(abs(row[3 * x] - TEXT[0]) < 12 and abs(row[3 * x + 1] - TEXT[1]) < 12 and
               abs(row[3 * x + 2] - TEXT[2]) < 12 for x in range(x0, x1)):
            found.append(y)
    return found


class Dpi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        read, write = os.pipe()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0",
                                     "%dx%dx24" % SCREEN], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        cls.display = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = ":" + number
        # Made once like the suite's own prefixes (system, fonts), its server started here.
        common = os.path.join(SOURCE_DIR, "scripts", "lib", "common.sh")
        subprocess.run(["bash", "-c", '. "$0"; export WINEPREFIX="$1"; kv_prefix_up "$1" win64 win10', common,
                        DPI_PREFIX],
                       env=dict(os.environ), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True,
                       timeout=600)

    @classmethod
    def tearDownClass(cls):
        set_dpi(96)
        wine_quiet("wineserver", "-k")
        cls.xvfb.terminate()
        cls.xvfb.wait(timeout=30)
        if cls.display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = cls.display

    def shot(self, name, width, height):
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name + ".png")
        kvwin("shot", windows_path(path), str(WINDOW_AT[0]), str(WINDOW_AT[1]), str(width), str(height))
        return read_png(path)[2]

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(WINDOW_AT[0] + x), str(WINDOW_AT[1] + y), "click", "1"],
                       env=dict(os.environ), check=True, timeout=30)

    def moved_to_another_monitor(self, window):
        """What the system sends when the window lands on a monitor of another DPI (wine never
        does): the window takes that monitor's size at once, drawn and hit there."""
        kvwin("post", str(WM_DPICHANGED), str(144 << 16 | 144), "0", str(window.pid))
        wanted = "%d %d %d %d" % (40, 30, 40 + scaled(1152, 144), 30 + scaled(768, 144))
        wait_for(lambda: kvwin("wait", "1000", str(window.pid)).split(None, 2)[2] == wanted, timeout=30,
                 what="the window at 144 DPI")
        window.wait_log(lambda m: m == "window DPI 96 -> 144", what="the DPI change")
        bar = (scaled(400, 144), scaled(649, 144))
        wait_for(lambda: window.pixel(*bar) == BAR_FULL, timeout=30, interval=0.2, what="the bar at 144 DPI")
        self.shot("dpi-changed-to-144", scaled(1152, 144), scaled(768, 144))
        self.click(scaled(900, 144), scaled(295, 144))
        kvwin("menu", "10000")
        subprocess.run(["xdotool", "key", "Escape"], env=dict(os.environ), check=True, timeout=30)

    def test_the_window_scales_itself(self):
        text_height = {}
        for dpi in (96, 120, 144, 192):
            set_dpi(dpi)
            width, height = scaled(1152, dpi), scaled(768, dpi)
            for locale in ("zh-CN", "en", "zh-TW", "zh-HK"):
                with self.subTest(dpi=dpi, locale=locale), GameFolder() as game:
                    game.write_settings(SETTINGS)
                    with Window(game, "/preview", "--locale=" + locale) as window:
                        self.assertEqual(window.rect, (40, 30, 40 + width, 30 + height))
                        bar = (scaled(400, dpi), scaled(649, dpi))
                        wait_for(lambda: window.pixel(*bar) == BAR_FULL, timeout=60, interval=0.2,
                                 what="the bar at %s" % (bar,))
                        rows = self.shot("dpi-%d-%s" % (dpi, locale), width, height)
                        # The share "100%" under the status: its text height follows the DPI.
                        share = (scaled(178, dpi), scaled(635, dpi), scaled(252, dpi), scaled(661, dpi))
                        ink = ink_rows(rows, share)
                        self.assertTrue(ink, "no text in the share's box")
                        text_height.setdefault(dpi, ink[-1] - ink[0] + 1)
                        if locale == "zh-CN":
                            # Where the language button is drawn a click opens its menu; at the
                            # place it has at 96 DPI it does not (unless that is the same place).
                            if dpi != 96:
                                self.click(900, 295)
                                with self.assertRaises(AssertionError):
                                    kvwin("menu", "1500")
                            self.click(scaled(900, dpi), scaled(295, dpi))
                            kvwin("menu", "10000")
                            subprocess.run(["xdotool", "key", "Escape"], env=dict(os.environ), check=True,
                                           timeout=30)
                        if dpi == 96 and locale == "zh-CN":
                            self.moved_to_another_monitor(window)
                        self.assertEqual(window.close(), 0)
                    log = game.log_messages()
                    self.assertIn("window at %d DPI: %d x %d" % (dpi, width, height), log)
                    # The Start caption is rendered at the monitor's size, not stretched.
                    self.assertTrue([m for m in log if m.startswith("art caption ") and
                                     " em=%d " % scaled(36, dpi) in m], log)
        for dpi in (120, 144, 192):
            expected = text_height[96] * dpi / 96
            self.assertLess(abs(text_height[dpi] - expected), 2.5, (dpi, text_height))


if __name__ == "__main__":
    unittest.main()
