"""[Server] Mirrors with the real KVLauncher.exe under wine: three mirrors serving the same
release beside the patch server, one stopped in the middle of the run, one answering 503 for
every blob. The run ends byte-exact, the manifest and its signature come only from the patch
server, and the log says who served what. Entries as operators write them: a mirror under a
base path, HTTPS mirrors with a trusted and an untrusted certificate, and addresses that
lead to the game shield's address or to this machine, which are refused. Mirrors as CDNs
are: a slow or trickling one whose work moves to the good one, and one whose ranges lie,
named and dropped."""
import os
import random
import re
import sys
import time
import unittest

import kvharness
from kvharness import SOURCE_DIR, GameFolder, console_update, patch_settings, wait_for
from releases import MiB, Release, mismatches
from servers import NginxServer

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
from fault_server import FaultServer  # noqa: E402
from news_server import TestCA, TrustedTestCA  # noqa: E402

SHIELD_ADDRESS = "127.0.0.2"  # the build's default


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

            self.assertIn("KVLauncher.ini Mirrors: 'http://evil.example/': plain HTTP takes no scheme: write "
                          "host[:port][/path/] or https://host[:port][/path/]; left out", log)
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


def release_files(seed):
    """A large file (in parts) and small ones (in one piece)."""
    rng = random.Random(seed)
    files = {"Res/big.res": rng.randbytes(12 * MiB)}
    files.update({"Res/Small/s%02d.res" % i: rng.randbytes(rng.randint(1000, 300000)) for i in range(12)})
    return files


def blob_requests(nginx, base):
    return [l for l in nginx.access_log_lines() if '"GET %sblob/' % base in l and re.search(r'" 20[06] ', l)]


class MirrorForms(unittest.TestCase):
    def run_with_mirrors(self, patch_port, mirrors, env=None):
        with GameFolder() as game:
            game.write_settings(patch_settings(patch_port, "Mirrors=%s\n" % mirrors))
            code, printed = console_update(game, env=env)
            return code, printed, game.log_messages(), mismatches(game.path, self.files)

    def test_a_mirror_under_a_base_path(self):
        self.files = release_files(41)
        with Release(self.files, rules="") as release, NginxServer(release.out) as patch, \
                NginxServer(release.out, base_path="/game/live/") as cdn:
            # Written without the final '/': the path names the folder that holds blob/.
            code, printed, log, wrong = self.run_with_mirrors(patch.port, "127.0.0.1:%d/game/live" % cdn.port)
            self.assertEqual((code, printed[-1], wrong), (0, "RESULT OK", []), printed[-20:] + log[-30:])
            served = blob_requests(cdn, "/game/live/")
            self.assertTrue([l for l in served if '" 206 ' in l], "no part came from the mirror")
            self.assertEqual({re.search(r"/blob/([0-9a-f]{64}) ", l).group(1) for l in served},
                             {release.digest(path) for path in self.files})
            self.assertTrue(any('"HEAD /game/live/ ' in l for l in cdn.access_log_lines()))
            self.assertEqual([l for l in cdn.access_log_lines() if " 404 " in l], [])
            self.assertEqual([l for l in patch.access_log_lines() if "/blob/" in l], [])
            self.assertEqual(mirror_summary(log, "127.0.0.1:%d/game/live/" % cdn.port)[1:], (0, "in use"))

    def test_an_untrusted_https_mirror_is_dropped(self):
        self.files = release_files(42)
        untrusted = TestCA("KVLauncher untrusted mirror CA")
        try:
            with Release(self.files, rules="") as release, NginxServer(release.out) as patch, \
                    NginxServer(release.out, tls=(untrusted.cert, untrusted.key)) as cdn:
                name = "https://localhost:%d" % cdn.port
                code, printed, log, wrong = self.run_with_mirrors(patch.port, name)
                self.assertEqual((code, printed[-1], wrong), (0, "RESULT OK", []), printed[-20:] + log[-30:])
                # Windows reports 12175 for a certificate it does not trust; wine gives 12157.
                self.assertTrue([l for l in log if re.match(r"^mirror %s: its certificate is refused \((12175|12157)"
                                                            r" .*\); not used in this run$" % re.escape(name), l)],
                                log[-30:])
                self.assertEqual(mirror_summary(log, name), (0, 0, "dropped: its certificate is refused"))
                self.assertEqual([l for l in cdn.access_log_lines() if "/blob/" in l], [])
                self.assertTrue([l for l in patch.access_log_lines() if "/blob/" in l])
        finally:
            untrusted.remove()

    def test_addresses_in_disguise_never_reach_the_shields_address(self):
        self.files = release_files(43)
        with Release(self.files, rules="") as release, NginxServer(release.out) as patch, \
                NginxServer(release.out, host=SHIELD_ADDRESS) as decoy:
            disguised = ["0x7f000002", "2130706434", "127.1", "0177.0.0.2", "[::ffff:127.0.0.2]", SHIELD_ADDRESS]
            code, printed, log, wrong = self.run_with_mirrors(
                patch.port, " ".join("%s:%d" % (host, decoy.port) for host in disguised))
            self.assertEqual((code, printed[-1], wrong), (0, "RESULT OK", []), printed[-20:] + log[-30:])
            refused = [l for l in log if l.startswith("KVLauncher.ini Mirrors: '") and l.endswith("; left out")]
            self.assertEqual(len(refused), len(disguised), refused)
            self.assertIn("KVLauncher.ini Mirrors: no usable mirror; files come as without it", log)
            self.assertEqual([l for l in decoy.access_log_lines() if "/blob/" in l], [])

    def test_this_machine_is_no_mirror_when_the_patch_server_is_elsewhere(self):
        # Through the shield the patch server is elsewhere: a name that leads to this
        # machine is refused once resolved, however it is spelled.
        self.files = release_files(44)
        with Release(self.files, rules="") as release, NginxServer(release.out) as patch, \
                NginxServer(release.out) as local, GameFolder() as game:
            game.write_settings("[Server]\nDlHost=-\nMirrors=localhost:%d\n" % local.port)
            code, printed = console_update(game, env={"KV_SHIELD_UPSTREAM": "14700=127.0.0.1:%d" % patch.port})
            log = game.log_messages()
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:] + log[-30:])
            self.assertEqual(mismatches(game.path, self.files), [])
            self.assertIn("mirror localhost:%d: resolves to 127.0.0.1, this machine, while the patch server is "
                          "elsewhere; not used in this run" % local.port, log)
            self.assertEqual(mirror_summary(log, "localhost:%d" % local.port), (0, 0, "dropped: its address is refused"))
            self.assertEqual([l for l in local.access_log_lines() if "/blob/" in l], [])


class SlowAndLyingMirrors(unittest.TestCase):
    """A good mirror (nginx) beside one that is slow, trickles or lies in its ranges."""

    def run_beside(self, files, faults):
        with Release(files, rules="") as release, NginxServer(release.out) as patch, \
                NginxServer(release.out) as good, FaultServer(release.out, faults=faults) as bad, \
                GameFolder() as game:
            self.good_name, self.bad_name = ("127.0.0.1:%d" % p for p in (good.port, bad.port))
            game.write_settings(patch_settings(patch.port, "Mirrors=%s %s\n" % (self.good_name, self.bad_name)))
            code, printed = console_update(game, timeout=300)
            log = game.log_messages()
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:] + log[-40:])
            self.assertEqual(mismatches(game.path, files), [])
            return printed, log, release

    def test_work_on_a_slow_mirror_is_taken_back(self):
        rng = random.Random(71)
        large = {"Res/Big/b%d.res" % i: rng.randbytes(12 * MiB) for i in range(2)}
        cases = [
            # A mirror capped at 300 kB/s a connection; every transfer takes it seconds there,
            # so whatever it is given first must move on.
            ("slow", dict(large, **{"Res/Mid/m%02d.res" % i: rng.randbytes(rng.randint(MiB, 3 * MiB))
                                    for i in range(12)}), {"connection_rate": 300000}),
            # One trickling at 40 bytes a second, above the "too slow" rule: whole small files move on.
            ("trickling", {"Res/Small/t%02d.res" % i: rng.randbytes(100000) for i in range(20)},
             {"connection_rate": 40}),
        ]
        for name, files, faults in cases:
            with self.subTest(name):
                printed, log, _ = self.run_beside(files, faults)
                moved = [l for l in log if " taken back (far slower than another server)" in l]
                self.assertTrue([l for l in moved if l.startswith("mirror %s: " % self.bad_name)], log[-40:])
                self.assertEqual([l for l in moved if l.startswith("mirror %s: " % self.good_name)], [])
                self.assertEqual(mirror_summary(log, self.good_name)[1:], (0, "in use"))

    def test_a_mirror_that_lies_in_its_ranges_is_named_and_dropped(self):
        # 206 answers with wrong bytes, whole files right: a broken range cache.
        rng = random.Random(72)
        files = {"Res/Big/b%d.res" % i: rng.randbytes(12 * MiB) for i in range(3)}
        files.update({"Res/Small/s%02d.res" % i: rng.randbytes(rng.randint(2000, 200000)) for i in range(10)})
        printed, log, release = self.run_beside(files, {"range_garble": True})
        self.assertIn("download mirror %s dropped (3 parts with wrong bytes)" % self.bad_name, printed)
        _, failures, state = mirror_summary(log, self.bad_name)
        self.assertEqual(state, "dropped: 3 parts with wrong bytes")
        self.assertGreaterEqual(failures, 3)
        wrong = [l for l in log if re.match(r"^mirror %s: part \d+ of Res/Big/b\d\.res had wrong bytes"
                                             % re.escape(self.bad_name), l)]
        self.assertGreaterEqual(len(wrong), 3, log[-40:])
        # The good mirror is never taken for the liar.
        self.assertEqual([l for l in log if l.startswith("mirror %s: part " % self.good_name)], [])
        self.assertEqual(mirror_summary(log, self.good_name)[2], "in use")


class ChunkIndexFromMirrors(unittest.TestCase):
    """A delta's version 1 chunk indexes are asked of the mirrors first, of the patch server
    last (a version 2 index, a few small ranges, comes from the patch server)."""

    def test_chunk_indexes_come_from_a_mirror_before_the_patch_server(self):
        from test_delta_update import BIG, MID, files_v1, files_v2
        from test_delta_update import Release as Version1Release
        v1 = files_v1(seed=81)
        v2 = files_v2(v1, seed=82)
        for name, mirror_has_them in (("the mirror has them", True), ("the mirror has none", False)):
            with self.subTest(name), Version1Release(v1) as release, NginxServer(release.out) as patch, \
                    FaultServer(release.out) as mirror, GameFolder() as game:
                game.write_settings(patch_settings(patch.port))
                code, printed = console_update(game)
                self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:])
                release.publish(v2, 2)
                indexes = ["/chunks/%s" % release.digest(rel) for rel in (BIG, MID)]
                if not mirror_has_them:
                    mirror.configure(answers={path: [404, {}, "not found\n"] for path in indexes})
                seen = len(patch.access_log_lines())
                game.write_settings(patch_settings(patch.port, "Mirrors=127.0.0.1:%d\n" % mirror.port))
                code, printed = console_update(game)
                log = game.log_messages()
                self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:] + log[-30:])
                self.assertEqual(mismatches(game.path, release.files), [])
                from_mirror = [r["status"] for path in indexes for r in mirror.requests(path)]
                from_patch = [l for l in patch.access_log_lines()[seen:] if '"GET /chunks/' in l and '" 200 ' in l]
                self.assertEqual(from_mirror, [200, 200] if mirror_has_them else [404, 404])
                self.assertEqual(len(from_patch), 0 if mirror_has_them else 2, from_patch)
                # The deltas happened: only spans of the blobs were asked for.
                self.assertEqual(len([l for l in log if ": delta, " in l]), 2, log[-30:])
                self.assertEqual(mirror_summary(log, "127.0.0.1:%d" % mirror.port)[1:], (0, "in use"))


class HttpsMirror(unittest.TestCase):
    """A mirror over HTTPS whose certificate a CA trusted in the prefix for this class signed."""

    @classmethod
    def setUpClass(cls):
        cls.trusted = TrustedTestCA(kvharness.WINE_RUN, kvharness.wine_env()).start()

    @classmethod
    def tearDownClass(cls):
        cls.trusted.stop()

    def test_an_https_mirror_serves_the_release(self):
        files = release_files(45)
        ca = self.trusted.ca
        with Release(files, rules="") as release, NginxServer(release.out) as patch, \
                NginxServer(release.out, base_path="/bucket/kv/live/", tls=(ca.cert, ca.key)) as store, \
                GameFolder() as game:
            name = "https://localhost:%d/bucket/kv/live/" % store.port
            game.write_settings(patch_settings(patch.port, "Mirrors=%s\n" % name))
            code, printed = console_update(game)
            log = game.log_messages()
            self.assertEqual((code, printed[-1]), (0, "RESULT OK"), printed[-20:] + log[-30:])
            self.assertEqual(mismatches(game.path, files), [])
            served = blob_requests(store, "/bucket/kv/live/")
            self.assertEqual({re.search(r"/blob/([0-9a-f]{64}) ", l).group(1) for l in served},
                             {release.digest(path) for path in files})
            self.assertEqual([l for l in patch.access_log_lines() if "/blob/" in l], [])
            self.assertEqual(mirror_summary(log, name)[1:], (0, "in use"))


if __name__ == "__main__":
    unittest.main()
