"""The download's own controls in the window, in all four languages: Pause holds the bytes
on disk still and Resume finishes the download byte for byte; a close during a download
asks (keep downloading, or quit now and go on at the next start, which then finishes the
download); the speed-limit button's choice is written as MaxKBps and the download under
way follows it. Screenshots are kept under build/windows/window-shots/ for a person to
look at."""
import contextlib
import os
import sys
import unittest

from kvharness import SOURCE_DIR, GameFolder, wait_for
from kvpointer import Pointer, park
from kvwindow import Window, kvwin, rgb
from releases import MiB, Release, demo_files, mismatches
from test_game_start import ini_value
from test_window import keep_shot, open_menu
from test_window_progress import LOCALES, box_shown, settings, text_pixels

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer, header  # noqa: E402

PAUSE = (722, 651)          # the Pause (Resume) button, right of the version
PAUSE_FACE = (697, 642)     # inside its face, off the caption
PAUSE_FILLS = ("3C363A", "4E464A", "302C30")  # its face at rest, lit, pressed
CLOSE = (1081, 296)
SPEED = (772, 295)          # the speed-limit button
STATUS_WORDS = (178, 612, 420, 637)
BIG = "Data/big.pak"

PAUSED_WORDS = {"zh-CN": "下载已暂停", "zh-TW": "下載已暫停", "zh-HK": "下載暫停咗", "en": "Download paused"}
CLOSE_QUESTION = {"zh-CN": "下载还没有完成", "zh-TW": "下載尚未完成", "zh-HK": "下載仲未完成",
                  "en": "The download has not finished"}


def bytes_on_disk(game):
    """Every byte the update wrote into the game folder: the files in place and those being
    written (the log and the launcher itself aside)."""
    total = 0
    for folder, _, names in os.walk(game.path):
        if os.path.basename(folder) == "Log":
            continue
        for name in names:
            if folder == game.path and name.startswith("KVLauncher.exe"):
                continue
            try:
                total += os.path.getsize(os.path.join(folder, name))
            except OSError:
                pass
    return total


def steady_bytes(game, samples=6, interval=0.5):
    """The byte count once it stays the same over `samples` looks; fails if it keeps moving."""
    seen = []

    def steady():
        seen.append(bytes_on_disk(game))
        return len(seen) >= samples and len(set(seen[-samples:])) == 1

    wait_for(steady, timeout=30, interval=interval, what="the bytes on disk to stand still (%s)" % seen[-8:])
    return seen[-1]


def counted_retry(message):
    return message.startswith("retry ") or " retry " in message


def pause_shown(window, name):
    """Screenshots until Pause stands at the version's end; the last one is kept."""
    rows = []

    def shown():
        rows[:] = keep_shot(window, name)
        return rgb(rows, *PAUSE_FACE) in PAUSE_FILLS

    wait_for(shown, timeout=60, interval=0.3, what="the Pause button in " + name)
    return rows


def big_download_running(window, game):
    window.wait_log(lambda m: m.startswith("download ") and BIG in m, what="the large download")
    wait_for(lambda: bytes_on_disk(game) > 4 * MiB, timeout=60, interval=0.2, what="bytes of the large file")


class WithRelease(unittest.TestCase):
    """A release of a 12 MiB file beside the demo client, published once for the class."""
    seed = 21

    @classmethod
    def setUpClass(cls):
        cls.files = demo_files(seed=cls.seed, large=12 * MiB)
        cls.release = Release(cls.files)

    @classmethod
    def tearDownClass(cls):
        cls.release.close()

    @contextlib.contextmanager
    def slow_download(self, locale):
        """A fault server and a game folder set for about twelve seconds of download at
        1000 KB/s on one transfer, in that language; (server, game)."""
        with self.subTest(locale=locale), FaultServer(self.release.out) as server, GameFolder() as game:
            game.write_settings(settings(server.port, locale, "MaxKBps=1000\nSegments=1\n"))
            yield server, game


class PauseAndResume(WithRelease):
    def test_pause_holds_the_bytes_and_resume_finishes_byte_exact(self):
        for locale in LOCALES:
            with self.slow_download(locale) as (server, game):
                with Window(game) as window:
                    big_download_running(window, game)
                    pause_shown(window, "pause-button-" + locale)
                    pointer = Pointer(window)
                    pointer.activate()
                    pointer.click(*PAUSE)
                    window.wait_log(lambda m: m == "download paused by the player", timeout=10, what="the pause")
                    park()
                    held = steady_bytes(game)
                    rows = keep_shot(window, "paused-" + locale)
                    self.assertGreater(text_pixels(rows, STATUS_WORDS), 40)
                    self.assertIn(rgb(rows, *PAUSE_FACE), PAUSE_FILLS)  # now Resume
                    # Still held a while later: nothing was fetched meanwhile.
                    self.assertEqual(steady_bytes(game), held)
                    self.assertNotEqual(mismatches(game.path, {BIG: self.files[BIG]}), [])  # short of its end
                    pointer.click(*PAUSE)
                    window.wait_log(lambda m: m == "download resumed by the player", timeout=10, what="the resume")
                    park()
                    wait_for(lambda: bytes_on_disk(game) > held, timeout=30, interval=0.2, what="the download to go on")
                    keep_shot(window, "resumed-" + locale)
                    window.wait_log(lambda m: m.startswith("update complete"), timeout=180, what="the end of the update")
                    self.assertEqual(window.close(), 0)
                self.assertEqual(mismatches(game.path, self.files), [])
                log = game.log_messages()
                self.assertFalse([m for m in log if counted_retry(m) or m.startswith("an attempt broke off")], log)

    def test_a_pause_the_server_drops_resumes_from_the_bytes_on_disk(self):
        with self.slow_download("en") as (server, game):
            # The server gives up a connection that takes nothing for two seconds.
            server.configure(idle_close=2)
            with Window(game) as window:
                big_download_running(window, game)
                pause_shown(window, "pause-dropped-en")
                pointer = Pointer(window)
                pointer.activate()
                pointer.click(*PAUSE)
                window.wait_log(lambda m: m == "download paused by the player", timeout=10, what="the pause")
                wait_for(lambda: server.open_connections() == 0, timeout=60, interval=0.2,
                         what="the server to drop the held connection")
                steady_bytes(game)
                pointer.click(*PAUSE)
                window.wait_log(lambda m: m == "download resumed by the player", timeout=10, what="the resume")
                park()
                window.wait_log(lambda m: m.startswith("update complete"), timeout=180, what="the end of the update")
                self.assertEqual(window.close(), 0)
            self.assertEqual(mismatches(game.path, self.files), [])
            log = game.log_messages()
            # The broken attempt went again at once, uncounted, from what was on disk.
            self.assertIn("an attempt broke off during a pause; it goes again after the resume, uncounted", log)
            self.assertFalse([m for m in log if counted_retry(m) and BIG in m], log)
            ranges = [header(r, "Range") for r in server.requests() if r["path"].startswith("/blob/")]
            ranges = [v for v in ranges if v and v.startswith("bytes=")]
            self.assertTrue(ranges, "no ranged request after the resume")
            first = int(ranges[-1][len("bytes="):].split("-")[0])
            # From the bytes already in the file: neither from the start nor past its end.
            self.assertGreater(first, 0)
            self.assertLess(first, len(self.files[BIG]))


class CloseDuringADownload(WithRelease):
    seed = 22

    def ask(self, window, name, locale):
        pointer = Pointer(window)
        pointer.activate()
        pointer.click(*CLOSE)
        _, _, text = kvwin("box", "30000").partition("|")
        keep_shot(window, name)
        self.assertIn(CLOSE_QUESTION[locale], text.replace("\\n", "\n"))
        return text

    def test_keep_downloading_and_quit_now_to_continue_later(self):
        for locale in LOCALES:
            with self.slow_download(locale) as (server, game):
                with Window(game) as window:
                    big_download_running(window, game)
                    # Keep downloading: the window stays and the bytes go on.
                    self.ask(window, "close-question-" + locale, locale)
                    kvwin("box-close", "no")
                    window.wait_log(lambda m: m == "close during a download: the player keeps downloading",
                                    timeout=10, what="the answer")
                    wait_for(lambda: not box_shown(), timeout=30, what="the box to close")
                    before = bytes_on_disk(game)
                    wait_for(lambda: bytes_on_disk(game) > before, timeout=30, interval=0.2,
                             what="the download to go on")
                    # Quit now: the launcher ends, the parts fetched stay for the next start.
                    self.ask(window, "close-question-again-" + locale, locale)
                    kvwin("box-close", "yes")
                    park()
                    window.code = window.proc.wait(timeout=60)
                    self.assertEqual(window.code, 0)
                log = game.log_messages()
                self.assertIn("close during a download: the player quits now; it continues next start", log)
                self.assertFalse([m for m in log if m.startswith("update complete")], log)
                self.assertNotEqual(mismatches(game.path, {BIG: self.files[BIG]}), [])
                if locale != "en":
                    continue
                # The next start takes up the download where it stood and finishes it.
                with Window(game) as window:
                    window.wait_log(lambda m: m.startswith("update complete"), timeout=180,
                                    what="the end of the update")
                    self.assertEqual(window.close(), 0)
                self.assertEqual(mismatches(game.path, self.files), [])

    def test_a_close_with_nothing_to_download_does_not_ask(self):
        with GameFolder() as game:
            game.write_settings("[Launcher]\nLocalTest=1\n[Server]\nHost=127.0.0.1\n[Language]\nLocale=en\n")
            with Window(game) as window:
                pointer = Pointer(window)
                pointer.activate()
                pointer.click(*CLOSE)
                park()
                window.code = window.proc.wait(timeout=60)
                self.assertEqual(window.code, 0)
            self.assertFalse([m for m in game.log_messages() if m.startswith("close during a download")])


def choose_speed(window):
    """Opens the speed-limit button's menu; its entries are then picked by keyboard."""
    open_menu(window, *SPEED)
    return Pointer(window)


class SpeedLimit(WithRelease):
    seed = 23

    def test_the_choice_is_written_in_each_language(self):
        # The menu: no limit, 1, 2, 5, 10, 20 MiB/s; the first Down lands on the first entry.
        for locale, kbps in zip(LOCALES, ("1049", "2098", "5243", "0")):
            with self.subTest(locale=locale), GameFolder() as game:
                game.write_settings("[Launcher]\nLocalTest=1\n[Server]\nHost=127.0.0.1\nMaxKBps=%s\n"
                                    "[Language]\nLocale=%s\n" % ("3000" if locale == "en" else "0", locale))
                with Window(game) as window:
                    Pointer(window).activate()
                    pointer = choose_speed(window)
                    keep_shot(window, "speed-menu-" + locale)
                    # zh-CN picks 1 MiB/s, zh-TW 2, zh-HK 5; English, from its own 3000 (a
                    # custom entry first), picks no limit.
                    downs = {"zh-CN": 2, "zh-TW": 3, "zh-HK": 4, "en": 2}[locale]
                    pointer.keys(*(["Down"] * downs + ["Return"]))
                    window.wait_log(lambda m: m.startswith("speed limit chosen in the window: MaxKBps=%s " % kbps),
                                    timeout=10, what="the choice")
                    park()
                    self.assertEqual(ini_value(game.file("KVLauncher.ini"), "Server", "MaxKBps"), kbps)
                    self.assertEqual(window.close(), 0)

    def test_the_download_under_way_follows_the_choice(self):
        with FaultServer(self.release.out) as server, GameFolder() as game:
            # 12 MiB at 40 KB/s would take five minutes, far past the wait for the end below;
            # with the limit lifted, moments.
            game.write_settings(settings(server.port, "en", "MaxKBps=40\nSegments=1\n"))
            with Window(game) as window:
                window.wait_log(lambda m: m.startswith("download "), what="the download")
                Pointer(window).activate()
                pointer = choose_speed(window)
                pointer.keys("Down", "Down", "Return")  # past the file's own 40 KB/s: no limit
                window.wait_log(lambda m: m == "speed limit chosen in the window: MaxKBps=0 "
                                              "(the download under way follows at once)", timeout=10, what="the choice")
                park()
                window.wait_log(lambda m: m.startswith("update complete"), timeout=120, what="the end of the update")
                self.assertEqual(window.close(), 0)
            self.assertEqual(ini_value(game.file("KVLauncher.ini"), "Server", "MaxKBps"), "0")
            self.assertEqual(mismatches(game.path, self.files), [])


if __name__ == "__main__":
    unittest.main()
