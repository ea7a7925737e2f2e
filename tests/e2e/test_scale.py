"""A client of real size: 100,000 small files in 400 folders, installed by the real
KVLauncher.exe under wine from nginx, byte for byte, with the launcher's resident memory
watched from /proc. Takes minutes: label "slow", run with KV_TEST_SLOW=1 scripts/test -R scale."""
import os
import unittest

from kvharness import GameFolder, console_update, patch_settings
from peak_memory import PeakMemory
from releases import Release, leftovers, mismatches, small_file, small_file_path
from servers import NginxServer

FILES = 100000
# What the run may hold at this size. A record kept for every file until the run ends
# (kilobytes each, as a buffer taken anew for every download left them) passes a gigabyte.
PEAK_MB = 250


class HundredThousandFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.release = Release({small_file_path(n): small_file(n) for n in range(FILES)}, rules="")
        cls.nginx = NginxServer(cls.release.out)
        cls.nginx.start()

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()
        cls.release.close()

    def test_installed_byte_exact_in_bounded_memory_then_found_up_to_date(self):
        with GameFolder() as game:
            game.write_settings(patch_settings(self.nginx.port))
            with PeakMemory(game.exe) as peak:
                code, printed = console_update(game, timeout=1200)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(mismatches(game.path, self.release.files), [])
            self.assertEqual(leftovers(game.path), [])
            self.assertGreater(peak.megabytes, 0)  # the process was seen
            self.assertLess(peak.megabytes, PEAK_MB)
            cached = sum(1 for line in open(game.file("Ini/KVLauncher.cache"), "rb") if line.strip())
            self.assertEqual(cached, FILES)

            with PeakMemory(game.exe) as peak:
                code, printed = console_update(game, timeout=600)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertIn("all files up to date", game.log_messages())
            self.assertLess(peak.megabytes, PEAK_MB)


if __name__ == "__main__":
    unittest.main()
