"""What the window says while an update runs and after it failed, in all four languages:
the whole status on the line above the bar with the bytes, speed and time left at its end,
a retry's countdown against an unreachable server, a failure with its advice and the
Retry button, and Start's question after a failed run. Screenshots are kept under
build/windows/window-shots/ for a person to look at."""
import os
import random
import subprocess
import sys
import tempfile
import unittest

from kvharness import SOURCE_DIR, GameFolder, patch_settings, wait_for
from kvpointer import START, Pointer, park
from kvwindow import Window, kvwin, launcher_lines, rgb
from releases import MiB, Release, demo_files, mismatches
from servers import free_port
from test_window import BAR_FULL, BAR_POINT, choose_language, keep_shot

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402

LOCALES = ("zh-CN", "zh-TW", "zh-HK", "en")
SHARE = (178, 640, 252, 661)     # left of the bar: the share done, or Retry
VERSION_NUMBER = (640, 636, 749, 661)  # after "Version: "
RETRY = (184, 643)               # inside Retry's face, off its caption
RETRY_FILL = "B0243A"            # the primary button's face (176, 36, 58)


def settings(port, locale, extra=""):
    return patch_settings(port, extra) + "[Language]\nLocale=%s\n" % locale


def text_pixels(rows, box):
    """Pixels of light text (the status and figure colours) in a box of a screenshot."""
    left, top, right, bottom = box
    count = 0
    for y in range(top, bottom):
        row = rows[y]
        for x in range(left, right):
            r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
            if r > 170 and g > 150 and b > 130:
                count += 1
    return count


def wait_shot(window, name, box, least=40, timeout=60):
    """Screenshots until the box holds text; the last one is kept."""
    rows = []

    def drawn():
        rows[:] = keep_shot(window, name)
        return text_pixels(rows, box) >= least

    wait_for(drawn, timeout=timeout, interval=0.5, what="text in %s of %s" % (box, name))
    return rows


TIP_SPOT = (400, 622)  # on the status line, right of the words
TIP_FILL = "FFFFFF"


def tip(window, name, area=(150, 600, 1000, 768)):
    """The rows of the tooltip shown over the window (its white box) in area, once one shows."""
    found = []

    def shown():
        rows = keep_shot(window, name)
        box = [(x, y) for y in range(area[1], area[3], 2) for x in range(area[0], area[2], 2)
               if rgb(rows, x, y) == TIP_FILL]
        if len(box) < 200:
            return False
        left, right = min(x for x, _ in box), max(x for x, _ in box)
        top, bottom = min(y for _, y in box), max(y for _, y in box)
        found[:] = [bytes(rows[y][3 * left:3 * right]) for y in range(top, bottom)]
        return True

    wait_for(shown, timeout=30, interval=0.5, what="a tooltip in " + name)
    return found


class Progress(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.release = Release(demo_files(seed=7, large=24 * MiB))

    @classmethod
    def tearDownClass(cls):
        cls.release.close()

    def test_download_shows_the_status_and_its_figures(self):
        for locale in LOCALES:
            with self.subTest(locale=locale), FaultServer(self.release.out) as server, GameFolder() as game:
                # 24 MiB at 2000 KB/s: a download of about twelve seconds, one transfer.
                game.write_settings(settings(server.port, locale, "MaxKBps=2000\nSegments=1\n"))
                with Window(game) as window:
                    window.wait_log(lambda m: m.startswith("download ") and "Data/big.pak" in m,
                                    what="the large download")
                    # The speed and the time left need a second of samples: the figures
                    # then reach far to the left of the line's end.
                    wait_shot(window, "download-" + locale, (560, 612, 640, 637))
                    rows = keep_shot(window, "download-%s-later" % locale)
                    self.assertGreater(text_pixels(rows, (178, 612, 300, 637)), 40)  # the status
                    self.assertGreater(text_pixels(rows, SHARE), 20)                 # "NN%"
                    # The tip over the status follows the download while it is shown.
                    Pointer(window).move(*TIP_SPOT)
                    first = tip(window, "download-tip-" + locale)
                    wait_for(lambda: tip(window, "download-tip-%s-later" % locale) != first, timeout=30,
                             interval=0.5, what="the tip to follow the download")
                    park()
                    window.wait_log(lambda m: m.startswith("update complete"), timeout=120,
                                    what="the end of the update")
                    window.wait_pixel(*BAR_POINT, BAR_FULL)
                    rows = keep_shot(window, "done-" + locale)
                    self.assertGreater(text_pixels(rows, SHARE), 20)  # "100%"
                    self.assertEqual(window.close(), 0)
                self.assertEqual(launcher_lines(game.log_messages())[-2:], ["launcher exit", "exit 0"])

    def test_retry_countdown_against_an_unreachable_server(self):
        for locale in LOCALES:
            with self.subTest(locale=locale), GameFolder() as game:
                game.write_settings(settings(free_port(), locale))  # a port that was free refuses
                # The version installed here shows until a manifest says otherwise.
                game.write("Ini/KVLauncher.release", b"KVRELEASE 1\r\nhighest_version 20261221\r\n")
                with Window(game) as window:
                    # The second retry waits four seconds: long enough to be seen counting.
                    window.wait_log(lambda m: m.startswith("manifest retry 2/7 after: 12029"),
                                    what="the second retry")
                    rows = wait_shot(window, "retrying-" + locale, (320, 612, 560, 637), least=30)
                    # Nothing measured: no share; Retry now stands there while the countdown runs.
                    self.assertTrue(text_pixels(rows, SHARE) < 5 or rgb(rows, *RETRY) == RETRY_FILL)
                    self.assertGreater(text_pixels(rows, VERSION_NUMBER), 60)  # eight digits, not "--"
                    if locale == "en":
                        # Once, the whole wait of eight attempts to the failure and its advice.
                        window.wait_log(lambda m: m.startswith("manifest fetch failed: 12029"), timeout=300,
                                        what="the last attempt")
                        window.wait_pixel(*RETRY, RETRY_FILL)
                        wait_shot(window, "unreachable-" + locale, (420, 612, 700, 637), least=30)
                    self.assertEqual(window.close(), 0)


class Verifying(unittest.TestCase):
    # Many files already in place and no hash cache: every one is hashed. Under wine the time
    # goes by the number of files, not their bytes (2,500 files: under a second; 30,000 of
    # 4 KiB: about five seconds on an idle machine), so many small ones keep the figures up for
    # several screenshots even when the machine is busy.
    COUNT = 40000
    FILES = {"Data/f%05d.bin" % i: random.Random(i).randbytes(4 * 1024) for i in range(COUNT)}

    @classmethod
    def setUpClass(cls):
        cls.release = Release(cls.FILES)

    @classmethod
    def tearDownClass(cls):
        cls.release.close()

    def test_hashing_shows_its_figures(self):
        for locale in LOCALES:
            with self.subTest(locale=locale), FaultServer(self.release.out) as server, GameFolder() as game:
                for rel, data in self.FILES.items():
                    game.write(rel, data)
                game.write_settings(settings(server.port, locale))
                with Window(game) as window:
                    window.wait_log(lambda m: m.startswith("verify: %d files to hash" % self.COUNT),
                                    what="the verify")
                    rows = wait_shot(window, "verifying-" + locale, (560, 612, 750, 637), least=30)
                    self.assertGreater(text_pixels(rows, SHARE), 20)  # "NN%"
                    window.wait_log(lambda m: m.startswith("update complete") or m.startswith("all files up to date"),
                                    what="the end of the run")
                    self.assertEqual(window.close(), 0)


class Failure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.release = Release(demo_files(seed=8))

    @classmethod
    def tearDownClass(cls):
        cls.release.close()

    def test_failure_advice_and_retry(self):
        for locale in LOCALES:
            with self.subTest(locale=locale), FaultServer(self.release.out) as server, GameFolder() as game:
                server.configure(answers={"/manifest": [404, {}, "no"]})
                game.write_settings(settings(server.port, locale))
                with Window(game) as window:
                    window.wait_log(lambda m: m == "manifest fetch failed: - (HTTP 404)", what="the failure")
                    window.wait_pixel(*RETRY, RETRY_FILL)
                    # The advice runs on past the status words.
                    wait_shot(window, "failed-404-" + locale, (420, 612, 700, 637), least=30)
                    server.reset()
                    pointer = Pointer(window)
                    pointer.activate()
                    pointer.click(*RETRY)
                    window.wait_log(lambda m: m == "retry pressed: the update runs again", what="Retry")
                    window.wait_log(lambda m: m.startswith("update complete"), what="the second run's end")
                    window.wait_pixel(*BAR_POINT, BAR_FULL)
                    rows = keep_shot(window, "retried-" + locale)
                    self.assertNotEqual(window.pixel(*RETRY), RETRY_FILL)
                    self.assertGreater(text_pixels(rows, SHARE), 20)  # "100%" where Retry was
                    park()
                    self.assertEqual(window.close(), 0)

    def test_a_refused_release_says_there_is_nothing_to_fix(self):
        with tempfile.TemporaryDirectory() as keys:
            other = os.path.join(keys, "other.pem")
            subprocess.run(["openssl", "ecparam", "-genkey", "-name", "prime256v1", "-noout", "-out", other],
                           check=True, timeout=60)
            with Release(demo_files(seed=10), sign_key=other) as release, FaultServer(release.out) as server, \
                    GameFolder() as game:
                game.write_settings(settings(server.port, "zh-HK"))
                with Window(game) as window:
                    # No retry changes a refusal: the run ends with the first one.
                    window.wait_log(lambda m: m.startswith("manifest rejected: manifest signature"),
                                    what="the refusal")
                    window.wait_pixel(*RETRY, RETRY_FILL)
                    wait_shot(window, "refused-zh-HK", (420, 612, 700, 637), least=30)
                    self.assertEqual(window.close(), 0)

    def test_start_after_a_failure_asks_once(self):
        with FaultServer(self.release.out) as server, GameFolder() as game:
            server.configure(answers={"/manifest": [404, {}, "no"]})
            game.write_settings(settings(server.port, "en"))
            # An installed game (a release recorded) whose update failed.
            game.write("Ini/KVLauncher.release", b"KVRELEASE 1\r\nhighest_version 20260101\r\n")
            with Window(game) as window:
                pointer, caption, text = press_start_after_failure(window, "start-after-failure-en")
                self.assertEqual(caption, "Orvane Ferrow")
                self.assertIn("may be out of date", text)
                kvwin("box-close", "no")
                window.wait_log(lambda m: m == "start after a failed update: the player chose to wait",
                                what="the answer")
                wait_for(lambda: not box_shown(), timeout=30, what="the box to close")
                # Asked once: the next press goes on to start (here: no client in the folder).
                pointer.click(*START)
                _, _, text = kvwin("box", "30000").partition("|")
                self.assertIn("RADideda-Vizadev.exe", text)
                kvwin("box-close")
                park()
                self.assertEqual(window.close(), 0)


class ResourcesTip(unittest.TestCase):
    def test_the_resources_button_names_itself(self):
        for locale in LOCALES:
            with self.subTest(locale=locale), GameFolder() as game:
                game.write_settings("[Launcher]\nLocalTest=1\n[Server]\nHost=127.0.0.1\n[Language]\nLocale=%s\n"
                                    % locale)
                with Window(game) as window:
                    Pointer(window).move(470, 586)
                    self.assertTrue(tip(window, "resources-tip-" + locale))
                    park()
                    self.assertEqual(window.close(), 0)


START_FACE = (774, 598, 1089, 700)


def differing(a, b, box):
    """The share of pixels in box that differ between two screenshots."""
    left, top, right, bottom = box
    diff = sum(1 for y in range(top, bottom) for x in range(left, right) if rgb(a, x, y) != rgb(b, x, y))
    return diff / float((right - left) * (bottom - top))


class StartFrames(unittest.TestCase):
    def test_each_state_of_start_reads_apart(self):
        for locale in LOCALES:
            with self.subTest(locale=locale):
                shots = {}
                for state in ("normal", "hover", "pressed", "disabled"):
                    with GameFolder() as game:
                        game.write_settings("[Launcher]\nLocalTest=1\n[Server]\nHost=127.0.0.1\n")
                        env = {"KVLAUNCHER_PREVIEW_ARTSTATE": state}
                        with Window(game, "/preview", "--locale=" + locale, env=env) as window:
                            window.wait_log(lambda m: m.startswith("art caption ") and m.endswith("state=%d" % (
                                ["normal", "hover", "pressed", "disabled"].index(state))), what="the caption")
                            shots[state] = keep_shot(window, "start-%s-%s" % (state, locale))
                            self.assertEqual(window.close(), 0)
                for state in ("hover", "pressed", "disabled"):
                    self.assertGreater(differing(shots["normal"], shots[state], START_FACE), 0.6, state)
                self.assertGreater(differing(shots["hover"], shots["pressed"], START_FACE), 0.6)


class Repair(unittest.TestCase):
    def test_repair_from_the_language_menu(self):
        with Release(demo_files(seed=9)) as release, FaultServer(release.out) as server, GameFolder() as game:
            game.write_settings(settings(server.port, "en"))
            with Window(game) as window:
                window.wait_log(lambda m: m.startswith("update complete"), what="the first run")
                window.wait_pixel(*BAR_POINT, BAR_FULL)
                # Damaged behind the launcher's back, with its size and time kept: only a
                # repair, which trusts no cached digest, finds it.
                path = game.file("Data/Maps/map01.dat")
                stat = os.stat(path)
                with open(path, "r+b") as f:
                    f.write(b"\0" * 16)
                os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))
                choose_language(window, 4)  # the entry after the four languages
                window.wait_log(lambda m: m == "repair from the window: every file is checked again", what="repair")
                caption, _, text = kvwin("box", "120000").partition("|")
                keep_shot(window, "repaired-en")
                self.assertEqual(caption, "Orvane Ferrow")
                self.assertEqual(text, "1 damaged file repaired.")
                kvwin("box-close")
                wait_for(lambda: not box_shown(), timeout=30, what="the box to close")
                self.assertEqual(window.close(), 0)
            log = game.log_messages()
            self.assertTrue(any(m.startswith("repair from the window ended (0): repair: ") for m in log), log[-20:])
            self.assertEqual(mismatches(game.path, release.files), [])


def press_start_after_failure(window, shot):
    """Once the failed run shows Retry: presses Start; (pointer, caption, text) of the box."""
    window.wait_pixel(*RETRY, RETRY_FILL)
    pointer = Pointer(window)
    pointer.activate()
    pointer.click(*START)
    caption, _, text = kvwin("box", "30000").partition("|")
    keep_shot(window, shot)
    return pointer, caption, text


def box_shown():
    try:
        kvwin("box", "0")
        return True
    except AssertionError:
        return False


if __name__ == "__main__":
    unittest.main()
