"""The pre-download in the window: after its update ends well the window stages the upcoming
release in the background, stays usable, and Start starts the game while the staging is
still under way; the installed release is left as it was and the staging goes on later."""
import os
import random
import unittest

from kvharness import GameFolder, console_update, patch_settings, wait_for
from kvpointer import START, Pointer, park
from kvwindow import Window
from releases import MiB, Release, demo_files, mismatches
from servers import NginxServer
from test_game_start import records
from test_predownload import FAST, STAGE, predownload, sha
from test_window import SHOTS


def release_files(version):
    files = demo_files(seed=4)
    files["Data/v.txt"] = b"version %d\r\n" % version
    files["Data/big.pak"] = random.Random(version).randbytes(3 * MiB + 5)
    return files


class WindowPredownload(unittest.TestCase):
    def setUp(self):
        park()
        self.addCleanup(park)

    def test_staged_in_the_background_while_start_works(self):
        with Release(release_files(1), version=1) as release, NginxServer(release.out) as server, \
                GameFolder() as game:
            # Slow, so that the staging is still under way when Start is pressed.
            game.write_settings(patch_settings(server.port, "PredownloadKBps=200\n"))
            code, lines = console_update(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            upcoming = release_files(2)
            release.publish(upcoming, 2, upcoming=True)
            with Window(game) as window:
                pointer = Pointer(window)
                pointer.activate()
                window.wait_log(lambda m: m.startswith("pre-download of version 2:"), what="the pre-download")
                window.wait_log(lambda m: m.startswith("art caption ") and m.endswith("state=0"), what="Start enabled")
                os.makedirs(SHOTS, exist_ok=True)
                window.shot(os.path.join(SHOTS, "predownload-under-way.png"))
                self.assertFalse([m for m in game.log_messages() if m.startswith("pre-download of version 2 complete")])
                pointer.click(*START)
                window.code = window.proc.wait(timeout=60)
                self.assertEqual(window.code, 0)
            wait_for(lambda: records(game), what="the stand-in client")
            # Start wrote the language keys into the player's own graphics INI; the rest is
            # the installed release as it was.
            installed = {rel: data for rel, data in release_files(1).items() if rel != "Ini/KVGraphics.ini"}
            self.assertEqual(mismatches(game.path, installed), [])
            # The next run goes on from what the window staged.
            game.write_settings(patch_settings(server.port, FAST))
            code, lines = predownload(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            self.assertTrue(any(line.startswith("pre-download of version 2 complete") for line in lines), lines)
            staged = os.path.join(game.file(STAGE), sha(upcoming["Data/big.pak"]))
            with open(staged, "rb") as f:
                self.assertEqual(f.read(), upcoming["Data/big.pak"])


if __name__ == "__main__":
    unittest.main()
