"""[Server] MaxKBps of the real KVLauncher.exe under wine: one limit for all its transfers
together. Only a lower bound on the time is checked (a slow machine cannot break it); the
rates themselves are measured by bench/limit."""
import os
import time
import unittest

from kvharness import GameFolder, console_update, patch_settings
from releases import Release, mismatches
from servers import NginxServer


class TransferLimit(unittest.TestCase):
    def test_many_transfers_together_keep_to_the_limit(self):
        # 3.6 MB in 24 files, so that every transfer thread has one, at 1000 KB/s.
        files = {"Res/f%02d.bin" % i: os.urandom(150000) for i in range(24)}
        total = sum(len(v) for v in files.values())
        with Release(files, rules="") as release, NginxServer(release.out) as nginx, GameFolder() as game:
            game.write_settings(patch_settings(nginx.port, "MaxKBps=1000\n"))
            start = time.monotonic()
            code, printed = console_update(game)
            seconds = time.monotonic() - start
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(mismatches(game.path, files), [])
            self.assertIn("transfers limited to 1000 KB/s", game.log_messages())
            # Everything but the first burst (a tenth of a second at the rate) waits its turn.
            self.assertGreaterEqual(seconds, (total - 100000) / 1e6 - 0.2)


if __name__ == "__main__":
    unittest.main()
