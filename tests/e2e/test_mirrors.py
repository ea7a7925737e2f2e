"""[Server] Mirrors with the real KVLauncher.exe under wine: three mirrors serving the same
release beside the patch server, one stopped in the middle of the run, one answering 503 for
every blob. The run ends byte-exact, the manifest and its signature come only from the patch
server, and the log says who served what."""
import os
import random
import re
import sys
import time
import unittest

from kvharness import SOURCE_DIR, GameFolder, console_update, patch_settings, wait_for
from releases import MiB, Release, mismatches
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402


def served_blobs(nginx):
    return [line for line in nginx._read_access_log()
            if '"GET /blob/' in line and re.search(r'HTTP/1\.1" 20[06] ', line)]


def mirror_summary(log, name):
    """(bytes, failures, state) of the run's closing line about one mirror."""
    pattern = re.compile(r"^mirror %s: (\d+) bytes, \d+ files / parts, (\d+) failures, (.*)$" % re.escape(name))
    found = [pattern.match(line) for line in log if pattern.match(line)]
    if len(found) != 1:
        raise AssertionError("no single summary line for %s:\n%s" % (name, "\n".join(log[-30:])))
    return int(found[0].group(1)), int(found[0].group(2)), found[0].group(3)


class Mirrors(unittest.TestCase):
    def test_a_run_fails_over_between_mirrors(self):
        rng = random.Random(27)
        # Large files go in parts (several mirrors at once), the rest in one piece.
        files = {"Res/Big/b%d.res" % i: rng.randbytes(12 * MiB) for i in range(3)}
        files.update({"Res/Mid/m%02d.res" % i: rng.randbytes(rng.randint(200000, 900000)) for i in range(30)})
        total = sum(len(v) for v in files.values())
        with Release(files, rules="") as release, NginxServer(release.out) as patch, \
                NginxServer(release.out) as steady, NginxServer(release.out) as stopping, \
                FaultServer(release.out, faults={"busy_until": time.monotonic() + 3600}) as busy, \
                GameFolder() as game:
            steady_name, stopping_name, busy_name = ("127.0.0.1:%d" % p for p in (steady.port, stopping.port, busy.port))
            # Paced (about 10 s), so that a mirror can go away in the middle; one hostile entry.
            game.write_settings(patch_settings(patch.port, "MaxKBps=6000\nMirrors=%s, http://evil.example/ %s,%s\n"
                                               % (steady_name, stopping_name, busy_name)))
            out_path = os.path.join(game.root, "out.txt")
            with open(out_path, "wb") as out:
                proc = game.start("/update-only", stdout=out)
                try:
                    wait_for(lambda: served_blobs(stopping), timeout=300, what="the second mirror serving")
                    stopping.stop()
                    code = proc.wait(timeout=600)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
            with open(out_path, "rb") as f:
                printed = [line for line in f.read().decode("utf-8", "replace").split("\r\n") if line]
            log = game.log_messages()
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:] + log[-40:])
            self.assertEqual(mismatches(game.path, files), [])

            self.assertIn("KVLauncher.ini Mirrors: 'http://evil.example/': no scheme: write host[:port]; left out", log)
            self.assertIn("download mirror %s dropped (3 failures in a row)" % busy_name, printed)
            self.assertTrue(any(line.startswith("download mirror %s dropped (" % stopping_name) for line in printed),
                            printed)
            steady_bytes, _, steady_state = mirror_summary(log, steady_name)
            stopping_bytes, stopping_failures, stopping_state = mirror_summary(log, stopping_name)
            busy_bytes, busy_failures, busy_state = mirror_summary(log, busy_name)
            self.assertEqual(steady_state, "in use")
            self.assertTrue(stopping_state.startswith("dropped: "), stopping_state)
            self.assertEqual((busy_bytes, busy_state), (0, "dropped: 3 failures in a row"))
            self.assertGreaterEqual(busy_failures, 3)
            self.assertGreaterEqual(stopping_failures, 1)
            self.assertGreater(steady_bytes, 0)
            self.assertGreater(stopping_bytes, 0)
            patch_bytes = [int(m.group(1)) for m in (re.match(r"^patch server: (\d+) bytes", line) for line in log) if m]
            self.assertEqual(len(patch_bytes), 1, log[-20:])
            # Every byte came from somewhere that was counted; a failed attempt's bytes count too.
            self.assertGreaterEqual(steady_bytes + stopping_bytes + patch_bytes[0], total)

            # The manifest and its signature come from the patch server only.
            for mirror in (steady,):
                self.assertEqual([l for l in mirror._read_access_log() if "/manifest" in l or "/sig/" in l], [])
            self.assertEqual([r for r in busy.requests() if not r["path"].startswith("/blob/") and r["path"] != "/"], [])
            patch_lines = patch._read_access_log()
            self.assertTrue(any('"GET /manifest ' in l for l in patch_lines))
            self.assertTrue(any('"GET /sig/' in l for l in patch_lines))

    def test_the_parts_of_one_file_come_from_both_mirrors_at_once(self):
        files = {"Res/big.res": random.Random(5).randbytes(16 * MiB)}
        with Release(files, rules="") as release, NginxServer(release.out) as patch, \
                NginxServer(release.out) as a, NginxServer(release.out) as b, GameFolder() as game:
            # Paced, so that the parts are in flight together.
            game.write_settings(patch_settings(patch.port, "MaxKBps=20000\nMirrors=127.0.0.1:%d 127.0.0.1:%d\n"
                                               % (a.port, b.port)))
            code, printed = console_update(game)
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
            self.assertEqual(mismatches(game.path, files), [])
            blob = '"GET /blob/%s ' % release.digest("Res/big.res")
            for mirror in (a, b):
                self.assertTrue([l for l in mirror.access_log_lines() if blob in l and " 206 " in l], "a mirror sent no part")
            self.assertEqual([l for l in patch.access_log_lines() if "/blob/" in l], [])
            self.assertIn("Res/big.res: 8 parts joined, sha256 ok", game.log_messages())


if __name__ == "__main__":
    unittest.main()
