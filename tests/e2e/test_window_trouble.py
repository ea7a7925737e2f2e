"""The window in trouble, in all four languages: a server that is down, a refused
signature and a server that takes the connection and never answers each show what went
wrong within seconds of the first failed attempt (with "Retry now" beside the countdown
while the engine waits to try again); Retry now starts the waiting attempt at once; a disk
too small for the download (a small tmpfs) says how much is missing and fetches nothing. Screenshots are
kept under build/windows/window-shots/ for a person to look at."""
import os
import subprocess
import sys
import tempfile
import unittest

from kvharness import LAUNCHER, SOURCE_DIR, GameFolder, console_update, patch_settings, wait_for
from kvpointer import Pointer, park
from kvwindow import Window, rgb
from releases import MiB, Release, demo_files
from servers import free_port
from test_hostile_disk import TmpfsGame
from test_window import keep_shot
from test_window_progress import LOCALES, RETRY, RETRY_FILL, settings, text_pixels

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402

STATUS_WORDS = (178, 612, 420, 637)  # the start of the line above the bar
FIRST_SCREEN_S = 10  # from the first failed attempt to its screen


def trouble_shot(window, name):
    """Screenshots until one shows Retry (or Retry now) and words on the status line, for
    at most FIRST_SCREEN_S seconds; the last one is kept."""
    rows = []

    def shown():
        rows[:] = keep_shot(window, name)
        return rgb(rows, *RETRY) == RETRY_FILL and text_pixels(rows, STATUS_WORDS) >= 40

    wait_for(shown, timeout=FIRST_SCREEN_S, interval=0.2, what="the trouble screen " + name)
    return rows


def other_key(folder):
    path = os.path.join(folder, "other.pem")
    subprocess.run(["openssl", "ecparam", "-genkey", "-name", "prime256v1", "-noout", "-out", path],
                   check=True, timeout=60)
    return path


class FirstFailure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.TemporaryDirectory()
        cls.release = Release(demo_files(seed=11))
        cls.refused = Release(demo_files(seed=12), sign_key=other_key(cls.keys.name))

    @classmethod
    def tearDownClass(cls):
        cls.release.close()
        cls.refused.close()
        cls.keys.cleanup()

    def test_each_trouble_shows_within_seconds(self):
        def server_down(game):
            game.write_settings(settings(free_port(), locale))  # a port that was free refuses
            return None, lambda m: m.startswith("manifest retry 1/7 after: 12029")

        def refused_signature(game):
            server = FaultServer(self.refused.out).start()
            game.write_settings(settings(server.port, locale))
            return server, lambda m: m.startswith("manifest rejected: manifest signature: made by another key")

        def silent_server(game):
            server = FaultServer(self.release.out).start()
            server.configure(stall_headers=True, stall_count=100, stall_seconds=600)
            game.write_settings(settings(server.port, locale))
            # No answer gives the attempt up within the bound of the wait for headers.
            return server, lambda m: m.startswith("manifest retry 1/7 after: ")

        for scenario in (server_down, refused_signature, silent_server):
            for locale in LOCALES:
                with self.subTest(scenario=scenario.__name__, locale=locale), GameFolder() as game:
                    server, first_failure = scenario(game)
                    try:
                        with Window(game) as window:
                            window.wait_log(first_failure, timeout=25, what="the first failed attempt")
                            trouble_shot(window, "trouble-%s-%s" % (scenario.__name__, locale))
                            self.assertEqual(window.close(), 0)
                    finally:
                        if server:
                            server.stop()
                    log = game.log_messages()
                    if scenario is refused_signature:
                        # No retry changes a refusal: one attempt, the run ends with it.
                        self.assertEqual(len([m for m in log if m.startswith("manifest rejected: ")]), 1, log)
                        self.assertFalse(any(m.startswith("manifest retry") for m in log), log)
                        self.assertEqual(len(server.requests("/manifest")), 1)

    def test_retry_now_starts_the_waiting_attempt(self):
        with GameFolder() as game:
            game.write_settings(settings(free_port(), "en"))
            with Window(game) as window:
                # After the fifth failure the engine waits thirty seconds.
                window.wait_log(lambda m: m.startswith("manifest retry 5/7 after: 12029"), timeout=120,
                                what="the fifth retry")
                trouble_shot(window, "trouble-retry-now-en")
                pointer = Pointer(window)
                pointer.activate()
                pointer.click(*RETRY)
                window.wait_log(lambda m: m == "retry now pressed: the waiting attempt starts at once", timeout=10,
                                what="Retry now")
                # The sixth attempt runs, and fails, long before the wait would have ended.
                window.wait_log(lambda m: m == "retry now: attempt 6/8 starts at once", timeout=10,
                                what="the attempt started at once")
                window.wait_log(lambda m: m.startswith("manifest retry 6/7 after: 12029"), timeout=10,
                                what="the sixth attempt")
                park()
                self.assertEqual(window.close(), 0)
            log = game.log_messages()
            # Counted as usual: one retry line each, in order.
            retries = [m.split(" after")[0] for m in log if m.startswith("manifest retry ")]
            self.assertEqual(retries[:6], ["manifest retry %d/7" % n for n in range(1, 7)], retries)


def small_disk():
    """A game folder on a tmpfs with 16 MiB beside the launcher."""
    return TmpfsGame(os.path.getsize(LAUNCHER) + 16 * MiB)


class DiskTooSmall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # No game client: the check before the main download pass is the one that speaks.
        files = demo_files(seed=13, large=24 * MiB)
        del files["RADideda-Vizadev.exe"]
        cls.release = Release(files)

    @classmethod
    def tearDownClass(cls):
        cls.release.close()

    def assert_nothing_fetched(self, server, game):
        self.assertEqual([r["path"] for r in server.requests() if r["path"].startswith("/blob/")], [])
        log = game.log_messages()
        shortfall = [m for m in log if m.startswith("disk space: ") and "bytes more needed" in m]
        self.assertEqual(len(shortfall), 1, log)
        self.assertFalse(any(m.startswith(("download ", "downloaded ")) for m in log), log)
        return shortfall[0]

    def test_the_window_says_how_much_is_missing(self):
        for locale in LOCALES:
            with self.subTest(locale=locale), small_disk() as game, FaultServer(self.release.out) as server:
                game.write_settings(settings(server.port, locale))
                with Window(game) as window:
                    window.wait_log(lambda m: m.startswith("disk space: "), what="the disk check")
                    trouble_shot(window, "trouble-disk-%s" % locale)
                    self.assertEqual(window.close(), 0)
                self.assert_nothing_fetched(server, game)

    def test_the_console_says_it_and_fails(self):
        with small_disk() as game, FaultServer(self.release.out) as server:
            game.write_settings(patch_settings(server.port))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed)
            errors = [line for line in printed if line.startswith("ERROR: not enough disk space: ")]
            self.assertEqual(len(errors), 1, printed)
            self.assertRegex(errors[0], r"^ERROR: not enough disk space: \d+\.\d\d MB more needed \(")
            line = self.assert_nothing_fetched(server, game)
            # Everything already there stays: the run ended before it wrote any file.
            self.assertFalse(os.path.exists(game.file("Data/big.pak")))
            self.assertRegex(line, r"^disk space: \d+ bytes to write and \d+ to spare, \d+ free")


if __name__ == "__main__":
    unittest.main()
