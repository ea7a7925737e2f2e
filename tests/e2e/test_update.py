"""A whole console update by the real KVLauncher.exe under wine: a release published with
the publisher, served by nginx, and the game folder checked byte for byte afterwards."""
import os
import re
import unittest

from kvharness import GameFolder, console_update, patch_settings, start_windows, wait_for
from releases import MiB, Release, demo_files, folder_snapshot, leftovers, mismatches
from servers import NginxServer


def index_of(lines, prefix):
    for i, line in enumerate(lines):
        if line.startswith(prefix):
            return i
    return -1


class FromNginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.release = Release(demo_files(large=9 * MiB + 5))
        cls.nginx = NginxServer(cls.release.out)
        cls.nginx.start()

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()
        cls.release.close()

    def fresh_game(self):
        game = GameFolder()
        game.write_settings(patch_settings(self.nginx.port))
        return game

    def test_fresh_install_then_nothing_to_do(self):
        with self.fresh_game() as game:
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertEqual(mismatches(game.path, self.release.files), [])
            self.assertEqual(leftovers(game.path), [])
            log = game.log_messages()
            first = index_of(log, "download RADideda-Vizadev.exe first")
            self.assertGreaterEqual(first, 0, log)
            others = [i for i, m in enumerate(log) if m.startswith("download ") and "/%d " % 49 in m]
            self.assertTrue(others and min(others) > first, log)
            self.assertTrue(any(m.startswith("download ") and "Data/big.pak" in m and " in 8 parts" in m
                                for m in log), log)
            self.assertIn("Data/big.pak: 8 parts joined, sha256 ok", log)
            self.assertTrue(any(m.startswith("update complete") for m in printed), printed)

            # A second run with the cache: nothing but the cache and the log is written.
            before = folder_snapshot(game.path)
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertIn("all files up to date", game.log_messages())
            after = folder_snapshot(game.path)
            changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
            self.assertTrue(set(changed) <= {"Ini/KVLauncher.cache", "Log/KVLauncher.log"}, changed)

    def test_console_run_loads_no_shell_library(self):
        # Loading shell32 (and the shcore and shlwapi it pulls in) costs every start its time
        # under wine; the console run calls nothing in them.
        with self.fresh_game() as game:
            self.assertEqual(console_update(game)[0], 0)
            done = game.run("/update-only", env={"WINEDEBUG": "+loaddll"})
            self.assertEqual(done.returncode, 0, done.stdout)
            self.assertTrue(done.stdout.endswith(b"RESULT OK\r\n"), done.stdout)
            loaded = {name.lower() for name in
                      re.findall(r'Loaded L"[^"]*\\\\([^"\\]+)"', done.stderr.decode("utf-8", "replace"))}
            self.assertIn("kvlauncher.exe", loaded)
            self.assertIn("winhttp.dll", loaded)
            self.assertEqual(loaded & {"shell32.dll", "shcore.dll", "shlwapi.dll"}, set(), sorted(loaded))

    def test_changed_and_missing_files_are_fetched_again(self):
        with self.fresh_game() as game:
            self.assertEqual(console_update(game)[0], 0)
            game.write("Data/Maps/map02.dat", b"x" * 70000)  # same size, other bytes
            os.remove(game.file("Data/Sound/a b.ogg"))
            code, printed = console_update(game)
            self.assertEqual(code, 0, printed)
            log = game.log_messages()
            self.assertIn("need 2 files, %d bytes" % (70000 + 12345), log)
            self.assertEqual(mismatches(game.path, self.release.files), [])

    def test_game_client_running_makes_the_run_wait(self):
        with self.fresh_game() as game:
            self.assertEqual(console_update(game)[0], 0)
            game.write("Data/Maps/map01.dat", b"changed")
            game.write("standin-hold.txt", b"")
            client = start_windows(game.file("RADideda-Vizadev.exe"))
            try:
                wait_for(lambda: os.path.exists(game.file("standin-started.txt")), what="the game client")
                launcher = game.start("/update-only")
                wait_for(lambda: any("is running from this directory; waiting for it to exit" in m
                                     for m in game.log_messages()), timeout=60, what="the wait")
                self.assertIsNone(launcher.poll())
                os.remove(game.file("standin-hold.txt"))
                self.assertEqual(launcher.wait(timeout=120), 0)
                launcher.stdout.close()
            finally:
                if client.poll() is None:
                    client.kill()
                client.wait()
                client.stdout.close()
            log = game.log_messages()
            self.assertIn("game closed, continuing", log)
            self.assertEqual(mismatches(game.path, self.release.files), [])


class GraphicsIniMerge(unittest.TestCase):
    """A shipped Ini\\KVGraphics.ini ('k') merged into the player's file that the launcher
    made (marked), the player's values kept; an unmarked file is left alone."""

    SHIPPED = b"; shipped settings\r\n[Graphics]\r\nWindowWidth=1024\r\nNewKey=5\r\n\r\n[Sound]\r\nVolume=80\r\n"

    def test_marked_local_file_is_merged_and_unmarked_one_kept(self):
        files = {"readme.txt": b"x\r\n", "Ini/KVGraphics.ini": self.SHIPPED}
        with Release(files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port))
            game.write("Ini/KVGraphics.ini",
                       b"[Launcher]\r\nNotShipped=1\r\n[Graphics]\r\nWindowWidth=1111\r\nLocale=zh-TW\r\n")
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            merged = game.read("Ini/KVGraphics.ini")
            self.assertIn(b"WindowWidth=1111", merged)   # the player's value wins
            self.assertIn(b"NewKey=5", merged)           # the shipped key is added
            self.assertIn(b"Volume=80", merged)
            self.assertIn(b"Locale=zh-TW", merged)
            self.assertNotIn(b"NotShipped", merged)      # the mark is gone
            self.assertIn(b"; shipped settings\r\n", merged)
            self.assertEqual(leftovers(game.path), [])
            self.assertTrue(any(m.startswith("p955 (ini): Ini/KVGraphics.ini was made by the launcher (marked)")
                                for m in game.log_messages()), game.log_messages())

            # Now unmarked: the player's file stays byte for byte.
            code, printed = console_update(game)
            self.assertEqual(code, 0, printed)
            self.assertEqual(game.read("Ini/KVGraphics.ini"), merged)
