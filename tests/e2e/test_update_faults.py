"""Console updates against the fault server: drops, busy answers, a missing or incomplete
manifest."""
import os
import sys
import unittest

from kvharness import GameFolder, SOURCE_DIR, console_update, patch_settings, wait_for
from releases import MiB, Release, demo_files, leftovers, mismatches

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402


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
            game.write_settings(patch_settings(server.port, "Segments=1\n"))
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
            game.write_settings(patch_settings(server.port))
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
            game.write_settings(patch_settings(server.port))
            server.configure(answers={"/manifest": [404, {}, "no"]})
            code, printed = console_update(game)
            self.assertEqual(code, 1)
            self.assertIn("ERROR: cannot connect to the update server (HTTP 404)", printed)
            self.assertEqual(printed[-1], "RESULT FAILED")
            log = game.log_messages()
            self.assertIn("manifest fetch failed: - (HTTP 404)", log)
            # At once: one request, never retried nor waited out.
            self.assertFalse(any(m.startswith("manifest retry") or "waiting" in m for m in log), log)
            self.assertEqual(len(server.requests("/manifest")), 1)

    def test_manifest_without_end_is_rejected_after_eight_attempts(self):
        with FaultServer(self.release.out) as server, GameFolder() as game:
            game.write_settings(patch_settings(server.port))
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


if __name__ == "__main__":
    unittest.main()
