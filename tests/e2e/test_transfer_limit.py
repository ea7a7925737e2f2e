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

    def test_a_limit_out_of_range_or_not_a_number_is_logged_and_means_none(self):
        files = {"a.bin": os.urandom(1000)}
        cases = [
            ("4294967297", "KVLauncher.ini MaxKBps=4294967297 is out of range (0 to 1000000000): no limit"),
            ("1099511627776", "KVLauncher.ini MaxKBps=1099511627776 is out of range (0 to 1000000000): no limit"),
            ("-1", "KVLauncher.ini MaxKBps=-1 is out of range (0 to 1000000000): no limit"),
            ("12k", "KVLauncher.ini MaxKBps=12k is not a number: no limit"),
            ("1000000000", "transfers limited to 1000000000 KB/s"),
        ]
        with Release(files, rules="") as release, NginxServer(release.out) as nginx:
            for value, line in cases:
                with self.subTest(value=value), GameFolder() as game:
                    game.write_settings(patch_settings(nginx.port, "MaxKBps=%s\n" % value))
                    code, printed = console_update(game)
                    self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
                    log = game.log_messages()
                    self.assertIn(line, log)
                    self.assertEqual(any(m.startswith("transfers limited") for m in log), value == "1000000000")


if __name__ == "__main__":
    unittest.main()
