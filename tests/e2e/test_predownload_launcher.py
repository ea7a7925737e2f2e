"""The launcher's new build comes with the pre-download: staged with the upcoming release,
it is what the self-update swaps in on patch day, proven by its digest first, with nothing
fetched again; a staged copy with other bytes is refused and the build fetched as before."""
import hashlib
import os
import subprocess
import sys
import unittest

from kvharness import GameFolder, console_update, patch_settings, windows_path
from releases import Release, demo_files, leftovers, mismatches
from servers import NginxServer
from test_predownload import FAST, PUBLISHER, STAGE, predownload
from test_self_update import NEW_BUILD, NEW_DIGEST, OLD_BUILD, RULES


def release_files(version, launcher):
    files = demo_files(seed=3)
    files["Data/Maps/map01.dat"] = b"map of version %d\r\n" % version * 1000
    files["KVLauncher.exe"] = launcher
    return files


def launcher_requests(lines):
    return [line for line in lines if NEW_DIGEST in line]


class StagedLauncher(unittest.TestCase):
    def test_self_update_takes_the_staged_build(self):
        def alter(path):
            with open(path, "r+b") as f:
                f.seek(len(NEW_BUILD) // 2)
                f.write(b"\xff" * 16)

        cases = [
            # (what happens to the staged build before patch day, fetched again)
            (None, False),
            (alter, True),
        ]
        for arrange, fetched in cases:
            with self.subTest(altered=bool(arrange)):
                self.patch_day(arrange, fetched)

    def patch_day(self, arrange, fetched):
        upcoming = release_files(2, NEW_BUILD)
        with Release(release_files(1, OLD_BUILD), rules=RULES) as release, NginxServer(release.out) as nginx, \
                GameFolder() as game:
            game.write("KVLauncher.exe", OLD_BUILD)
            game.write_settings(patch_settings(nginx.port, FAST))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertNotIn("updating the launcher (KVLauncher.exe)", printed)

            release.publish(upcoming, 2, rules=RULES, upcoming=True)
            code, lines = predownload(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            staged = os.path.join(game.file(STAGE), NEW_DIGEST)
            self.assertTrue(os.path.isfile(staged), os.listdir(game.file(STAGE)))
            self.assertEqual(game.read("KVLauncher.exe"), OLD_BUILD)  # the running build stays until patch day
            if arrange:
                arrange(staged)

            done = subprocess.run([sys.executable, PUBLISHER, "golive", release.out], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            seen, logged = len(nginx.access_log_lines()), len(game.log_messages())
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed)
            self.assertIn("launcher replaced (old copy: %s.old); starting the new one" % windows_path(game.exe),
                          printed)
            log = game.log_messages()[logged:]
            requests = launcher_requests(nginx.access_log_lines()[seen:])
            taken = "taken from the pre-download: KVLauncher.exe (%d bytes)" % len(NEW_BUILD)
            refused = "staged %s/%s is not that content; deleted" % (STAGE, NEW_DIGEST)
            self.assertEqual((taken in log, refused in log, bool(requests)), (not fetched, fetched, fetched),
                             requests)
            self.assertEqual(game.read("KVLauncher.exe"), NEW_BUILD)
            self.assertEqual(mismatches(game.path, upcoming), [])
            self.assertEqual(leftovers(game.path), [])
            self.assertEqual(os.listdir(game.file(STAGE)), [])

    def test_no_build_staged_for_a_launcher_that_does_not_replace_itself(self):
        upcoming = release_files(2, NEW_BUILD)
        with Release(release_files(1, OLD_BUILD), rules=RULES) as release, NginxServer(release.out) as nginx, \
                GameFolder() as game:
            game.write("KVLauncher.exe", OLD_BUILD)
            game.write_settings(patch_settings(nginx.port, FAST + "[Launcher]\nAutoUpdateLauncher=0\n"))
            release.publish(upcoming, 2, rules=RULES, upcoming=True)
            code, lines = predownload(game)
            self.assertEqual((code, lines[-1]), (0, "RESULT OK"), lines)
            self.assertEqual(sorted(os.listdir(game.file(STAGE))),
                             [hashlib.sha256(upcoming["Data/Maps/map01.dat"]).hexdigest()])
            self.assertEqual(launcher_requests(nginx.access_log_lines()), [])


if __name__ == "__main__":
    unittest.main()
