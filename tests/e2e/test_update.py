"""A whole console update by the real KVLauncher.exe under wine: a release published with
the publisher, served by nginx (or by the fault server where a test needs a fault), and
the game folder checked byte for byte afterwards."""
import os
import sys
import time
import unittest

from kvharness import GameFolder, SOURCE_DIR, start_windows, wait_for
from releases import MiB, Release, demo_files, folder_snapshot, leftovers, mismatches
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402


def settings_for(port, extra=""):
    return "[Server]\nHost=127.0.0.1\nPort=%d\nDlHost=-\n%s" % (port, extra)


def console_update(game, timeout=600):
    """Runs /update-only; returns (exit code, printed lines)."""
    out_path = os.path.join(game.root, "out.txt")
    with open(out_path, "wb") as out:
        done = game.run("/update-only", stdout=out, timeout=timeout)
    with open(out_path, "rb") as f:
        printed = f.read().decode("utf-8", "replace").split("\r\n")
    return done.returncode, [line for line in printed if line]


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
        game.write_settings(settings_for(self.nginx.port))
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


class WithFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # No game client here: every file goes through the download scheduler.
        files = demo_files(seed=2, large=5 * MiB)
        del files["RADideda-Vizadev.exe"]
        cls.release = Release(files)

    @classmethod
    def tearDownClass(cls):
        cls.release.close()

    def test_dropped_connections_and_busy_answers(self):
        with FaultServer(self.release.out) as server, GameFolder() as game:
            game.write_settings(settings_for(server.port, "Segments=1\n"))
            server.configure(drop_at=100000, drop_count=3, busy_count=4)
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertEqual(mismatches(game.path, self.release.files), [])
            self.assertEqual(leftovers(game.path), [])
            log = game.log_messages()
            self.assertTrue(any(m.startswith("resume ") for m in log), log)
            self.assertTrue(any(m.startswith("patch server busy (503) for ") for m in log), log)

    def test_busy_manifest_then_served(self):
        with FaultServer(self.release.out) as server, GameFolder() as game:
            game.write_settings(settings_for(server.port))
            server.configure(answers={"/manifest": [503, {}, "busy"]})
            launcher = game.start("/update-only")
            try:
                wait_for(lambda: "patch server busy (503), waiting" in game.log_messages(), timeout=60,
                         what="the busy line")
                server.configure(answers={})
                self.assertEqual(launcher.wait(timeout=300), 0)
            finally:
                if launcher.poll() is None:
                    launcher.kill()
                launcher.wait()
                launcher.stdout.close()
            log = game.log_messages()
            self.assertEqual(log.count("patch server busy (503), waiting"), 1, log)
            self.assertFalse(any(m.startswith("manifest retry") for m in log), log)

    def test_manifest_not_found_fails_at_once(self):
        with FaultServer(self.release.out) as server, GameFolder() as game:
            game.write_settings(settings_for(server.port))
            server.configure(answers={"/manifest": [404, {}, "no"]})
            start = time.monotonic()
            code, printed = console_update(game)
            self.assertEqual(code, 1)
            self.assertLess(time.monotonic() - start, 60)
            self.assertIn("ERROR: cannot connect to the update server ()", printed)
            self.assertEqual(printed[-1], "RESULT FAILED")
            self.assertIn("manifest fetch failed: - (HTTP 404)", game.log_messages())

    def test_manifest_without_end_is_rejected_after_eight_attempts(self):
        with FaultServer(self.release.out) as server, GameFolder() as game:
            game.write_settings(settings_for(server.port))
            text = self.release.manifest_text()
            cut = text[:text.rindex("end")]
            server.configure(answers={"/manifest": [200, {}, cut]})
            code, printed = console_update(game, timeout=400)
            self.assertEqual(code, 1)
            log = game.log_messages()
            self.assertEqual(len([m for m in log if m.startswith("manifest retry ")]), 7, log)
            self.assertTrue(any(p.startswith("ERROR: manifest rejected: ") and "(incomplete manifest)" in p
                                for p in printed), printed)
            self.assertEqual(printed[-1], "RESULT FAILED")


if __name__ == "__main__":
    unittest.main()


class ThroughTheShield(unittest.TestCase):
    """The default settings: the patch server is the shield's local address, and our
    stand-in shield relays the default port to the real server."""

    @classmethod
    def setUpClass(cls):
        files = demo_files(seed=3, large=5 * MiB)
        del files["RADideda-Vizadev.exe"]
        cls.release = Release(files)

    @classmethod
    def tearDownClass(cls):
        cls.release.close()

    def run_default(self, game, server_port, timeout=600):
        out_path = os.path.join(game.root, "out.txt")
        env = {"KV_SHIELD_UPSTREAM": "14700=127.0.0.1:%d" % server_port}
        with open(out_path, "wb") as out:
            done = game.run("/update-only", stdout=out, env=env, timeout=timeout)
        with open(out_path, "rb") as f:
            return done.returncode, [l for l in f.read().decode("utf-8", "replace").split("\r\n") if l]

    def test_update_from_nginx_through_the_shield(self):
        with NginxServer(self.release.out) as nginx, GameFolder() as game:
            code, printed = self.run_default(game, nginx.port)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertIn("server 127.0.0.2:14700", printed)
            self.assertEqual(mismatches(game.path, self.release.files), [])
            log = game.log_messages()
            self.assertTrue(any(m.startswith("shield (p791): clinkStart returned 150") for m in log), log)
            self.assertFalse(os.path.exists(game.file("KVLauncher.ini")))  # nothing written back

    def test_dropped_transfer_through_the_shield_is_resumed(self):
        with FaultServer(self.release.out) as server, GameFolder() as game:
            game.write_settings("[Server]\nSegments=1\n")
            server.configure(drop_at=2 * MiB, drop_count=1)
            code, printed = self.run_default(game, server.port)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertEqual(mismatches(game.path, self.release.files), [])
            self.assertTrue(any(m.startswith("resume Data/big.pak at ") for m in game.log_messages()))

    def test_a_shield_that_never_runs_refuses_every_request(self):
        with NginxServer(self.release.out) as nginx, GameFolder() as game:
            game.write("shield/radirERO32.ini", "[Test]\r\nRefuse=1\r\n")
            code, printed = self.run_default(game, nginx.port, timeout=400)
            self.assertEqual((code, printed[-1]), (1, "RESULT FAILED"), printed)
            self.assertTrue(any(p.startswith("ERROR: cannot connect to the update server (1225") for p in printed),
                            printed)
            self.assertEqual([], [n for n in os.listdir(game.path) if n.startswith("Data")])


class GraphicsIniMerge(unittest.TestCase):
    """A shipped Ini\\KVGraphics.ini ('k') merged into the player's file that the launcher
    made (marked), the player's values kept; an unmarked file is left alone."""

    SHIPPED = b"; shipped settings\r\n[Graphics]\r\nWindowWidth=1024\r\nNewKey=5\r\n\r\n[Sound]\r\nVolume=80\r\n"

    def test_marked_local_file_is_merged_and_unmarked_one_kept(self):
        files = {"readme.txt": b"x\r\n", "Ini/KVGraphics.ini": self.SHIPPED}
        with Release(files) as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(settings_for(nginx.port))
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
