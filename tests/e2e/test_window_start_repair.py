"""Start and repair when the game is not whole: a first install that did not finish is not
started (Start offers Retry instead), and the repair button beside the language button says
in plain words what it mended, in all four languages. Screenshots are kept under
build/windows/window-shots/ for a person to look at."""
import os
import sys
import unittest

from kvharness import SOURCE_DIR, GameFolder, wait_for
from kvpointer import START, Pointer, park
from kvwindow import Window, kvwin
from releases import Release, demo_files, mismatches
from test_window import BAR_FULL, BAR_POINT, keep_shot
from test_window_progress import LOCALES, RETRY, RETRY_FILL, box_shown, press_start_after_failure, settings, tip

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402


class FirstInstall(unittest.TestCase):
    """A first install that did not finish: Start does not offer to play, it offers Retry."""

    @classmethod
    def setUpClass(cls):
        cls.release = Release(demo_files(seed=10))

    @classmethod
    def tearDownClass(cls):
        cls.release.close()

    def test_start_refuses_a_half_install_and_offers_retry(self):
        refusals = {"zh-CN": "游戏还没有安装完成", "zh-TW": "遊戲尚未安裝完成", "zh-HK": "遊戲仲未裝好",
                    "en": "The game is not installed yet"}
        for locale in LOCALES:
            with self.subTest(locale=locale), FaultServer(self.release.out) as server, GameFolder() as game:
                # Nothing installed yet and the release cannot be had: the first install fails.
                server.configure(answers={"/manifest": [404, {}, "no"]})
                game.write_settings(settings(server.port, locale))
                with Window(game) as window:
                    pointer, _, text = press_start_after_failure(window, "start-not-installed-" + locale)
                    self.assertIn(refusals[locale], text)
                    kvwin("box-close", "cancel")
                    wait_for(lambda: not box_shown(), timeout=30, what="the box to close")
                    # Still refused (never the question that would start the client), and
                    # Retry there runs the update again.
                    pointer.click(*START)
                    _, _, text = kvwin("box", "30000").partition("|")
                    self.assertIn(refusals[locale], text)
                    kvwin("box-close", "retry")
                    window.wait_log(lambda m: m == "retry pressed: the update runs again", what="the Retry")
                    window.wait_pixel(*RETRY, RETRY_FILL)
                    park()
                    self.assertEqual(window.close(), 0)
                log = game.log_messages()
                self.assertEqual(log.count("start refused: the first install has not finished"), 2, log)
                self.assertFalse([m for m in log if m.startswith("start after a failed update")], log)
                self.assertFalse(os.path.exists(game.file("RADideda-Vizadev.exe")))


class RepairButton(unittest.TestCase):
    """The repair button beside the language button: its tip, and a result in plain words
    that counts a deleted file as missing."""
    RESULTS = {"zh-CN": "已修复 1 个损坏的文件和 1 个缺失的文件。", "zh-TW": "已修復 1 個損壞的檔案和 1 個遺失的檔案。",
               "zh-HK": "修復咗 1 個壞咗嘅檔案同 1 個唔見咗嘅檔案。", "en": "1 damaged file and 1 missing file repaired."}
    BUTTON = (808, 295)

    def test_repair_from_its_button_in_every_language(self):
        with Release(demo_files(seed=11)) as release, FaultServer(release.out) as server:
            deleted = sorted(p for p in release.files if p.startswith("Data/") and p != "Data/Maps/map01.dat")[0]
            for locale in LOCALES:
                with self.subTest(locale=locale), GameFolder() as game:
                    game.write_settings(settings(server.port, locale))
                    with Window(game) as window:
                        window.wait_log(lambda m: m.startswith("update complete"), what="the first run")
                        window.wait_pixel(*BAR_POINT, BAR_FULL)
                        pointer = Pointer(window)
                        pointer.move(*self.BUTTON)
                        self.assertTrue(tip(window, "repair-tip-" + locale, (600, 280, 1150, 420)))
                        path = game.file("Data/Maps/map01.dat")
                        stat = os.stat(path)
                        with open(path, "r+b") as f:
                            f.write(b"\0" * 16)
                        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))
                        os.remove(game.file(deleted))
                        pointer.activate()
                        pointer.click(*self.BUTTON)
                        window.wait_log(lambda m: m == "repair from the window: every file is checked again",
                                        what="repair")
                        _, _, text = kvwin("box", "120000").partition("|")
                        keep_shot(window, "repaired-button-" + locale)
                        self.assertEqual(text, self.RESULTS[locale])
                        kvwin("box-close")
                        wait_for(lambda: not box_shown(), timeout=30, what="the box to close")
                        park()
                        self.assertEqual(window.close(), 0)
                    log = game.log_messages()
                    # The log keeps its own summary line.
                    self.assertTrue(any(m.startswith("repair from the window ended (0): repair: ") for m in log),
                                    log[-20:])
                    self.assertEqual(mismatches(game.path, release.files), [])



if __name__ == "__main__":
    unittest.main()
