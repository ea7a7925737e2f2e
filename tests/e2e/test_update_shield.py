"""Console updates with the default settings, through our stand-in game shield."""
import os
import sys
import unittest

from kvharness import GameFolder, SOURCE_DIR
from releases import MiB, Release, demo_files, mismatches
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
